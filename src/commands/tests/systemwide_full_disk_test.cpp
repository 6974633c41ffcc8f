// The settings-saving commands when the save cannot reach the disk (a full disk, a file-size
// limit): the command fails with the save's text, systemwide.json keeps its old bytes, no
// temporary is left beside it, and the status tells what was kept: a preference that could
// not be saved is not taken, a routing change that already happened stays.

#include "commands_fixture.hpp"

#include "sonmerith/testing/file_text.hpp"
#include "sonmerith/testing/small_disk.hpp"

#include <functional>
#include <set>

namespace sonmerith::commands::test {
namespace {

using sonmerith::testing::read_file;

// Names go into a set because a directory iterator gives no fixed order. A temporary left behind
// shows up as an extra element in the comparison.
std::set<std::string> names_in(const std::filesystem::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// One refused save: the command, arguments that differ from the value in force, and a check of the
// status asked for afterwards. The check must expect the old value, so that a preference taken
// despite the error is caught.
struct PreferenceCase {
    std::string command;
    Json args;
    std::function<void(const Json& status)> kept;
};

// Both preference tests run these rows after saving a dim amount of -30, which is why the first
// row expects -30.0 rather than its own -45. The other rows expect start values: both auto
// preferences true and intensity 5.
const PreferenceCase kPreferenceCases[] = {
    {"systemwide_set_dim_amount", Json{{"amount_db", -45}},
     [](const Json& status) { EXPECT_EQ(status["dim_amount_db"], -30.0); }},
    {"systemwide_set_auto_prefs", Json{{"auto_activate", false}, {"auto_revert", false}},
     [](const Json& status) {
         EXPECT_EQ(status["state"]["auto_activate"], true);
         EXPECT_EQ(status["state"]["auto_revert"], true);
     }},
    {"systemwide_set_intensity", Json{{"intensity", 9}}, [](const Json& status) { EXPECT_EQ(status["intensity"], 5); }},
};

class SystemwideFullDiskIntegration : public CommandsTest {
protected:
    // The text names systemwide.json.tmp, the file whose write fails, not systemwide.json. The
    // path depends on data_dir, so the message is built inside the fixture.
    std::string failure(std::string_view reason) const {
        return "systemwide persist error: write " + (data_dir / "systemwide.json.tmp").string() + ": " +
               std::string(reason);
    }
    // Uses invoke instead of ok because the caller expects a failure. The returned value is then
    // the error text, which the test compares with failure().
    Json enable_warm() {
        const Json current = ok("systemwide_get_current_default_output");
        return invoke("systemwide_enable", Json{{"profile", "warm"}, {"output", kUsb34}, {"current_default", current}})
            .value;
    }

    // A member of the derived fixture is built after its base, so data_dir already exists when the
    // disk is set up over it, and the disk is destroyed before the base is.
    sonmerith::testing::TinyDisk disk{data_dir};
};

TEST_F(SystemwideFullDiskIntegration, APreferenceThatCannotBeSavedIsRefusedAndNotTaken) {
    SONMERITH_REQUIRE_TINY_DISK(disk);
    // This save must come before fill(), while there is still room. It gives the file the bytes
    // that every later comparison uses and sets the -30 that the first row expects to survive.
    ok("systemwide_set_dim_amount", Json{{"amount_db", -30}});
    const std::string kept = read_file(data_dir / "systemwide.json");
    ASSERT_FALSE(kept.empty());
    disk.fill();

    // The rows run against one fixture without a reset, so each refusal must also leave the state
    // and the file as the next row expects them. The name "filler" belongs to the filled disk and
    // is expected in the listing.
    for (const PreferenceCase& c : kPreferenceCases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(err(c.command, c.args), failure("No space left on device"));
        c.kept(ok("systemwide_status"));
        EXPECT_EQ(read_file(data_dir / "systemwide.json"), kept);
        EXPECT_EQ(names_in(data_dir), (std::set<std::string>{"filler", "systemwide.json"}));
    }
}

TEST_F(SystemwideFullDiskIntegration, ARoutingChangeThatCannotBeSavedIsAnsweredAndStillHolds) {
    SONMERITH_REQUIRE_TINY_DISK(disk);
    rig.play_tone(1000.0, kToneLevel, 30.0);
    ok("systemwide_set_dim_amount", Json{{"amount_db", -30}});
    const std::string kept = read_file(data_dir / "systemwide.json");
    disk.fill();

    // The answer is the save's error although the routing has changed, so the test has to ask the
    // status to learn that the correction is engaged.
    EXPECT_EQ(enable_warm(), failure("No space left on device"));
    Json status = ok("systemwide_status");
    EXPECT_EQ(status["is_engaged"], true);
    EXPECT_EQ(status["state"]["active_profile"], "warm");
    // Channels count from zero, so channel 2 is the first of the usb 3/4 pair. A gain of 0.25
    // shows that warm is really applied, not merely reported.
    EXPECT_NEAR(gain_on(rig.usb, 2), 0.25, kTolerance) << "the correction plays";

    EXPECT_EQ(err("systemwide_disable"), failure("No space left on device"));
    status = ok("systemwide_status");
    EXPECT_EQ(status["is_engaged"], false);
    EXPECT_NEAR(gain_on(rig.builtin, 0), 1.0, kTolerance) << "the sound is handed back";

    // Two saves have failed by now, one on enable and one on disable, and the file must still hold
    // the bytes from before both.
    EXPECT_EQ(read_file(data_dir / "systemwide.json"), kept);
    EXPECT_EQ(names_in(data_dir), (std::set<std::string>{"filler", "systemwide.json"}));
}

class SystemwideSizeLimit : public CommandsTest {};

TEST_F(SystemwideSizeLimit, APreferenceBeyondTheFileSizeLimitIsRefusedAndNotTaken) {
    ok("systemwide_set_dim_amount", Json{{"amount_db", -30}});
    const std::string kept = read_file(data_dir / "systemwide.json");
    for (const PreferenceCase& c : kPreferenceCases) {
        SCOPED_TRACE(c.command);
        shell::Answer answer;
        {
            // The limit lives only inside this block, so it covers the command and nothing else.
            // The answer is declared outside so that it can be checked, and the status and files
            // read, after the limit is gone.
            sonmerith::testing::FileSizeLimit limit(64);
            answer = invoke(c.command, c.args);
        }
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.value, "systemwide persist error: write " + (data_dir / "systemwide.json.tmp").string() +
                                    ": File too large");
        c.kept(ok("systemwide_status"));
        EXPECT_EQ(read_file(data_dir / "systemwide.json"), kept);
        EXPECT_EQ(names_in(data_dir), std::set<std::string>{"systemwide.json"});
    }
}

}  // namespace
}  // namespace sonmerith::commands::test
