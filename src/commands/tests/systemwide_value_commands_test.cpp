// The value commands while correction is idle: what each stores, limits and saves, and the
// profile suggestion by output name.

#include "commands_fixture.hpp"

namespace sonmerith::commands::test {
namespace {

struct ValueCase {
    std::string command;
    Json args;
    std::string key;  // in the answered status
    // The value after limiting, which can differ from the one in args: a dim amount of -80 is
    // stored as -60.0.
    Json stored;
    bool saved;  // the settings file was written
};

class SystemwideValueCommands : public CommandsTest {};

TEST_F(SystemwideValueCommands, EachStoresItsLimitedValueAndOnlyTheSavedOnesWriteTheSettings) {
    // The rows share one fixture and run in order, so values carry over. The second mono row
    // relies on this: it sends true when mono is already true. The limits are tried from both
    // sides, with a trim of 4.5 becoming 3.0 and -10 becoming -6.0, while gains of 7.25 and -12.5
    // lie inside their range and pass unchanged.
    const ValueCase cases[] = {
        {"systemwide_set_dim_amount", Json{{"amount_db", -80}}, "dim_amount_db", -60.0, true},
        {"systemwide_set_dim_amount", Json{{"amount_db", 5}}, "dim_amount_db", 0.0, true},
        {"systemwide_set_bypass_trim", Json{{"trim_db", 4.5}}, "bypass_trim_db", 3.0, false},
        {"systemwide_set_bypass_trim", Json{{"trim_db", -10}}, "bypass_trim_db", -6.0, false},
        {"systemwide_set_output_gain", Json{{"gain_db", 7.25}}, "output_gain_db", 7.25, false},
        {"systemwide_set_output_gain", Json{{"gain_db", -12.5}}, "output_gain_db", -12.5, false},
        // What the engine applies at most and at least: the status says what plays.
        {"systemwide_set_output_gain", Json{{"gain_db", 40}}, "output_gain_db", 24.0, false},
        {"systemwide_set_output_gain", Json{{"gain_db", -140}}, "output_gain_db", -100.0, false},
        {"systemwide_set_mono", Json{{"mono", true}}, "mono", true, false},
        {"systemwide_set_mono", Json{{"mono", true}}, "mono", true, false},  // a set, not a toggle
        {"systemwide_set_dim", Json{{"dim", true}}, "dim", true, false},
        {"systemwide_set_mute", Json{{"mute", true}}, "mute", true, false},
        {"systemwide_set_bypass", Json{{"bypass", true}}, "bypass", true, false},
    };
    for (const ValueCase& c : cases) {
        // Removed before each command, so a settings file found afterwards was written by this row
        // and not by an earlier one. Removing a file that does not exist is no error.
        std::filesystem::remove(data_dir / "systemwide.json");
        const Json status = ok(c.command, c.args);
        EXPECT_EQ(status[c.key], c.stored) << c.command << ' ' << c.args;
        EXPECT_EQ(status["is_engaged"], false);
        EXPECT_EQ(saved_settings().has_value(), c.saved) << c.command;
        // The rows marked as saved all set the dim amount, so this compares that one field. A
        // saved row for another preference would need its own field checked here.
        if (c.saved) {
            EXPECT_EQ(saved_settings()->state.dim_amount_db, c.stored.get<double>());
        }
    }
}

TEST_F(SystemwideValueCommands, AutoPrefsChangeOnlyWhatIsGivenAndAlwaysSave) {
    // With no preference given, both keep their start value of true, yet the command still writes
    // the file.
    Json status = ok("systemwide_set_auto_prefs", Json::object());
    EXPECT_EQ(status["state"]["auto_activate"], true);
    EXPECT_EQ(status["state"]["auto_revert"], true);
    ASSERT_TRUE(saved_settings()) << "saved even with nothing given";

    // A null counts as not given: auto_activate changes to false, while auto_revert keeps its
    // true.
    status = ok("systemwide_set_auto_prefs", Json{{"auto_activate", false}, {"auto_revert", nullptr}});
    EXPECT_EQ(status["state"]["auto_activate"], false);
    EXPECT_EQ(status["state"]["auto_revert"], true);
    // Read back from the settings file, so the change is shown to be saved and not only reported
    // in the status.
    EXPECT_FALSE(saved_settings()->state.auto_activate);
    EXPECT_TRUE(saved_settings()->state.auto_revert);
}

TEST_F(SystemwideValueCommands, TheSuggestionFollowsTheOutputsName) {
    // One profile of each kind, so the id in the answer tells which kind the name led to.
    const Json profiles =
        Json::array({Json{{"id", "room1"}, {"kind", "room"}}, Json{{"id", "cans"}, {"kind", "headphone"}}});
    EXPECT_EQ(
        ok("systemwide_suggest_default_profile", Json{{"output_label", "Studio Headphones"}, {"profiles", profiles}}),
        "cans");
    EXPECT_EQ(ok("systemwide_suggest_default_profile", Json{{"output_label", "Desk Speakers"}, {"profiles", profiles}}),
              "room1");
    // A name that hints at neither headphones nor speakers gives null, not the first profile in
    // the list.
    EXPECT_EQ(ok("systemwide_suggest_default_profile", Json{{"output_label", "USB Audio"}, {"profiles", profiles}}),
              nullptr);
}

}  // namespace
}  // namespace sonmerith::commands::test
