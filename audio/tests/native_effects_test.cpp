// NativeEffects on the simulated audio system with the real plug-in: each operation of the
// effects on its own, including the choice between the two bridges at every call.

#include "bridge/bridge_health_writers.hpp"
#include "bridge_health_seeds.hpp"
#include "systemwide_integration_fixture.hpp"

#include "aggregate/aggregate_bridge.hpp"
#include "sonmerith/core/virtual_device.hpp"

#include <sys/stat.h>

#include <bit>
#include <functional>

namespace sonmerith::audio::test {
namespace {

using core::OutputSel;
using hal::sim::Call;
using hal::sim::Fault;
namespace fs = std::filesystem;

class NativeEffectsTest : public SystemwideRigTest {};

// Success becomes an empty string, so a comparison with "" checks the outcome and prints the
// error's own words when it fails.
std::string text_of(const SystemwideResult& result) { return result ? "" : display(result.error()); }

// Puts a visible value into the bridge fault, the strike count, the engine degradation and the
// meters, so a later check can tell a reset from a state that was clean all along.
void dirty_health_and_meters() {
    record_unsupported_rate(192000);
    seed_moved_strikes(3);
    set_engine_degradation(EngineDegradation::RateRebuildFailed);
    seed_meters(0.5f);
}

// Leaves the meters out; a test that cares about them reads them itself with take_meters.
void expect_clean_health() {
    EXPECT_EQ(systemwide_bridge_fault(), std::nullopt);
    EXPECT_EQ(systemwide_engine_degraded(), std::nullopt);
    EXPECT_EQ(systemwide_moved_strikes(), 0);
}

TEST_F(NativeEffectsTest, ChannelsBeyondSixteenBitsAreRefusedBeforeAnythingHappens) {
    struct Case {
        std::uint32_t left, right, named;
    };
    // 65536 is the first value that no longer fits 16 bits. With both channels out of range the
    // error names the left one, so the left channel is checked first.
    for (const Case c : {Case{65536, 1, 65536}, Case{0, 70000, 70000}, Case{65536, 70000, 65536}}) {
        dirty_health_and_meters();
        EXPECT_EQ(text_of(effects.start_bridge({"usb", c.left, c.right}, std::nullopt, 5, true)),
                  "systemwide bridge error: Device(\"channel " + std::to_string(c.named) + " out of range\")");
        EXPECT_EQ(take_meters().input_left, 0.5f) << "refused before the meters are reset";
        // The seeded fault must survive, which shows that the refusal comes before the health
        // reset as well as before the meter reset.
        EXPECT_EQ(systemwide_bridge_fault(), (BridgeFaultInfo{BridgeFaultKind::UnsupportedRate, 192000}));
        EXPECT_FALSE(drift_bridge_running());
        EXPECT_EQ(rig.default_output_uid(), "builtin.out");
    }
}

TEST_F(NativeEffectsTest, StartResetsMetersAndHealthBeforeTheBridgeMayRefuse) {
    dirty_health_and_meters();
    // The channels are valid here, so the call gets past the range check, resets the state, and
    // fails only when the device is looked up.
    EXPECT_EQ(text_of(effects.start_bridge({"nowhere", 0, 1}, std::nullopt, 5, true)),
              "systemwide bridge error: DeviceNotFound(\"nowhere\")");
    EXPECT_EQ(take_meters(), MeterPeaks{});
    expect_clean_health();
}

TEST_F(NativeEffectsTest, StartAndStopTheDriftBridgeHandingTheDefaultOutputBack) {
    rig.play_tone(1000.0, kToneLevel, 10.0);
    ASSERT_EQ(text_of(effects.start_bridge({"usb", 0, 1}, profile_file("warm").string(), 8, true)), "");
    EXPECT_TRUE(drift_bridge_running());
    EXPECT_EQ(rig.default_output_uid(), core::kVirtualDeviceUid);
    // The warm profile at intensity 8 gives a gain of 0.40; at intensity 5 the aggregate bridge
    // test below expects 0.25, which is 0.05 for each level.
    EXPECT_NEAR(gain_on(rig.usb, 0), 0.40, 0.02);
    EXPECT_GT(take_meters().output_left, 0.15f) << "the bridge raises the meters";

    // Seeded again while the bridge runs, so the clean health afterwards is the work of the stop
    // and not left over from the start.
    dirty_health_and_meters();
    EXPECT_EQ(text_of(effects.stop_bridge()), "");
    EXPECT_FALSE(drift_bridge_running());
    EXPECT_EQ(rig.default_output_uid(), "builtin.out");
    expect_clean_health();
    EXPECT_EQ(text_of(effects.stop_bridge()), "") << "stopping no bridge";
}

// The device a bridge replaced as the default output is on record for as long as the default
// is not handed back: a run that ends without stopping its bridge leaves it for the next start.
TEST_F(NativeEffectsTest, TheReplacedDefaultIsOnRecordUntilTheDefaultIsOffTheVirtualDevice) {
    EXPECT_EQ(effects.recorded_restore_target(), std::nullopt);
    ASSERT_EQ(text_of(effects.start_bridge({"usb", 0, 1}, std::nullopt, 5, true)), "");
    EXPECT_EQ(effects.recorded_restore_target(), "builtin.out");
    // A second object on the same directories stands for the next run of the program and has
    // nothing but the file to go by.
    EXPECT_EQ(NativeEffects(data_dir, profiles_dir).recorded_restore_target(), "builtin.out")
        << "on disk, for the next start";
    EXPECT_EQ(text_of(effects.stop_bridge()), "");
    EXPECT_EQ(effects.recorded_restore_target(), std::nullopt);
    EXPECT_FALSE(fs::exists(data_dir / "restore_output.json"));

    // Started while an earlier run's default was still on the virtual device: the earlier
    // record still names the device before correction, and a stop that cannot hand the default
    // back keeps it.
    ASSERT_EQ(text_of(effects.start_bridge({"usb", 0, 1}, std::nullopt, 5, true)), "");
    stop_systemwide();  // the record stays: the exit's direct stop has no data directory
    // Puts the default back on the virtual device, the state a run leaves when it ends without
    // handing the default back.
    rig.system().set_default_output_from_outside(rig.virtual_device);
    rig.settle();
    ASSERT_EQ(text_of(effects.start_bridge({"desk", 0, 1}, std::nullopt, 5, true)), "");
    // The default at this start is the virtual device, which would be useless as a place to go
    // back to, so the earlier entry is kept and not overwritten.
    EXPECT_EQ(effects.recorded_restore_target(), "builtin.out");
    // With all three real outputs gone, the stop finds no device to hand the default to.
    rig.system().unplug(rig.desk);
    rig.system().unplug(rig.usb);
    rig.system().unplug(rig.builtin);
    rig.settle();
    // The stop still reports success: the bridge is down, and the record that stays behind keeps
    // the way back for later.
    EXPECT_EQ(text_of(effects.stop_bridge()), "");
    EXPECT_EQ(rig.default_output_uid(), core::kVirtualDeviceUid) << "nothing acceptable to hand it to";
    EXPECT_EQ(effects.recorded_restore_target(), "builtin.out");

    // A record that cannot be written costs one line; the bridge runs all the same.
    std::filesystem::remove_all(data_dir);
    // Opening the stream creates a plain file at the directory's path, so creating the directory
    // fails with "Not a directory".
    std::ofstream(data_dir) << "a file where the data directory must be";
    const auto uid = rig.system().replug(rig.builtin);
    // The default must be on a real device again before the start, so that there is something new
    // to record and the write is attempted.
    rig.system().set_default_output_from_outside(uid);
    rig.system().replug(rig.usb);
    rig.settle();
    EXPECT_EQ(text_of(effects.start_bridge({"usb", 0, 1}, std::nullopt, 5, true)), "");
    EXPECT_TRUE(drift_bridge_running());
    const auto logged = lines.lines();
    EXPECT_NE(std::find(logged.begin(), logged.end(),
                        "[systemwide] could not record where the default output goes back to: create " +
                            data_dir.string() + ": Not a directory"),
              logged.end());
}

// The record is read as outside input: only a small regular file holding the one key counts,
// and nothing planted at its name can hold the reader. A link is read through as the record is
// written through it, so what was recorded is what the next start finds.
TEST_F(NativeEffectsTest, OnlyASmallRegularRecordIsRead) {
    // Made up front so that the cases can plant their own entries at the record's name.
    fs::create_directories(data_dir);
    const fs::path record = data_dir / "restore_output.json";
    const fs::path elsewhere = home / "elsewhere.json";
    // Names a different device from the "desk" that the bridge records below, so the result tells
    // which of the two files was read.
    std::ofstream(elsewhere) << R"({"device_uid":"builtin.out"})";
    struct Case {
        std::string name;
        std::function<void()> plant;
        std::optional<std::string> read;
    };
    // TooLarge is valid JSON with the right key and a usable UID, so its size alone can rule it
    // out. Opening a pipe that has no writer would normally block, and /dev/zero never ends, so a
    // reader that did not check the file type first would hang on these two cases.
    const std::vector<Case> cases = {
        {"AsWritten", nullptr, "desk"},
        {"NotJson", [&] { std::ofstream(record) << "desk"; }, std::nullopt},
        {"AnotherKey", [&] { std::ofstream(record) << R"({"uid":"desk"})"; }, std::nullopt},
        {"EmptyUid", [&] { std::ofstream(record) << R"({"device_uid":""})"; }, std::nullopt},
        {"NotText", [&] { std::ofstream(record) << R"({"device_uid":5})"; }, std::nullopt},
        {"TooLarge",
         [&] { std::ofstream(record) << R"({"device_uid":"desk","pad":")" << std::string(70000, 'x') << "\"}"; },
         std::nullopt},
        {"ALink", [&] { fs::create_symlink(elsewhere, record); }, "builtin.out"},
        {"AFifo", [&] { ASSERT_EQ(::mkfifo(record.c_str(), 0600), 0); }, std::nullopt},
        {"ALinkToTheZeroDevice", [&] { fs::create_symlink("/dev/zero", record); }, std::nullopt},
        {"ADirectory", [&] { fs::create_directory(record); }, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the previous case planted. For a link this removes the link itself, so
        // elsewhere.json survives.
        fs::remove_all(record);
        ASSERT_EQ(text_of(effects.start_bridge({"usb", 0, 1}, std::nullopt, 5, false)), "");
        effects.stop_bridge();
        // Makes "desk" the device that the next start replaces and therefore records.
        rig.system().set_default_output_from_outside(rig.desk);
        ASSERT_EQ(text_of(effects.start_bridge({"usb", 0, 1}, std::nullopt, 5, true)), "");
        // Ends the bridge but leaves the record in place, where effects.stop_bridge() would delete
        // it.
        stop_systemwide();
        ASSERT_TRUE(fs::is_regular_file(record));
        // AsWritten has no plant function, so the record is read just as the start wrote it; the
        // other cases replace it first.
        if (c.plant) {
            fs::remove_all(record);
            c.plant();
        }
        EXPECT_EQ(effects.recorded_restore_target(), c.read);
    }
    fs::remove_all(record);
}

// A record kept behind a link (the data folder among a user's dotfiles) is written where the link
// leads and read back from there: the start after a crash hands the default back to the
// recorded device, not to a guess. A link to a pipe or to the null device is never replaced:
// the record cannot be kept (one line), and the pipe and the device stay what they are.
TEST_F(NativeEffectsTest, ARecordBehindALinkIsWrittenAndReadThroughIt) {
    fs::create_directories(data_dir);
    const fs::path record = data_dir / "restore_output.json";
    const fs::path kept = home / "kept" / "restore_output.json";
    // Creates the folder but not the file, so the link dangles at first and the start has to
    // create the record at the far end.
    fs::create_directories(kept.parent_path());
    fs::create_symlink(kept, record);
    // Uses "usb" and not the rig's usual "builtin.out", so the name read back must come from the
    // record and cannot be a fallback to the built-in device.
    rig.system().set_default_output_from_outside(rig.usb);
    rig.settle();
    ASSERT_EQ(text_of(effects.start_bridge({"desk", 0, 1}, std::nullopt, 5, true)), "");
    stop_systemwide();
    // Still a link to the same place: writing a new file and renaming it over the link would have
    // left a regular file here.
    EXPECT_EQ(fs::read_symlink(record), kept);
    EXPECT_EQ(effects.recorded_restore_target(), "usb");

    struct stat null_before{};
    // The inode is remembered so that the check at the end can tell the original null device from
    // a new file put in its place.
    ASSERT_EQ(::stat("/dev/null", &null_before), 0);
    const fs::path pipe = home / "pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    for (const fs::path& end : {pipe, fs::path("/dev/null")}) {
        SCOPED_TRACE(end.string());
        // Removes the link and not what it points to, so the pipe is still there for the checks.
        fs::remove(record);
        fs::create_symlink(end, record);
        // The log keeps growing over both passes. Counting from this position finds the one line
        // of this pass and would also catch a message logged twice.
        const std::size_t said_before = lines.lines().size();
        // The previous start moved the default to the virtual device, so each pass first puts it
        // back on a real one that the start will want to record.
        rig.system().set_default_output_from_outside(rig.usb);
        rig.settle();
        ASSERT_EQ(text_of(effects.start_bridge({"desk", 0, 1}, std::nullopt, 5, true)), "");
        stop_systemwide();
        const auto said = lines.lines();
        EXPECT_EQ(std::count(said.begin() + static_cast<std::ptrdiff_t>(said_before), said.end(),
                             "[systemwide] could not record where the default output goes back to: write " +
                                 record.string() + ": Not a regular file"),
                  1);
        // The start succeeded although nothing was recorded. Reading must also come back
        // empty-handed and not wait on the pipe.
        EXPECT_EQ(effects.recorded_restore_target(), std::nullopt);
        EXPECT_EQ(fs::read_symlink(record), end);
        ASSERT_TRUE(fs::is_fifo(pipe)) << "the pipe was replaced";
    }
    struct stat null_after{};
    ASSERT_EQ(::stat("/dev/null", &null_after), 0);
    // Type and inode together show that /dev/null is still the same character device.
    EXPECT_TRUE(S_ISCHR(null_after.st_mode));
    EXPECT_EQ(null_after.st_ino, null_before.st_ino);
}

TEST_F(NativeEffectsTest, WithoutSwitchingTheDefaultTheBridgeLeavesItAlone) {
    // The last argument is what decides whether the default output moves; with false the bridge
    // runs and the default stays on the built-in device.
    ASSERT_EQ(text_of(effects.start_bridge({"usb", 0, 1}, std::nullopt, 5, false)), "");
    EXPECT_TRUE(drift_bridge_running());
    EXPECT_EQ(rig.default_output_uid(), "builtin.out");
}

// The environment is read at every call: the same effects object reaches whichever bridge it
// selects now. Without a bridge each one answers in its own words.
TEST_F(NativeEffectsTest, TheLegacySwitchChoosesTheBridgeAtEachCall) {
    struct Case {
        std::optional<std::string> value;
        bool legacy;
    };
    // "1" and "true" in the spellings tried here select the aggregate bridge. An unset or empty
    // variable, "0" and "yes" all leave the drift bridge selected.
    const Case cases[] = {{"1", true},           {"true", true}, {"TRUE", true}, {"True", true},
                          {std::nullopt, false}, {"", false},    {"0", false},   {"yes", false}};
    for (const Case& c : cases) {
        testing::ScopedEnv env("SONMERITH_SYSTEMWIDE_LEGACY", c.value);
        const std::string label = c.value.value_or("(unset)");
        // No bridge is started, because the refusal alone shows which one was asked.
        EXPECT_EQ(text_of(effects.set_live_param(LiveParam::Mute{true})),
                  c.legacy ? "systemwide bridge error: Device(\"systemwide bridge not running\")"
                           : "systemwide bridge error: Device(\"systemwide drift bridge not running\")")
            << label;
        // The kind of error differs as well as the text: the aggregate bridge answers with a
        // Device error, since it cannot swap at all, and the drift bridge with SwapUnavailable,
        // since none is running.
        EXPECT_EQ(text_of(effects.swap_profile(profile_file("warm").string(), 5)),
                  c.legacy ? "systemwide bridge error: Device(\"legacy systemwide bridge has no hot-swap\")"
                           : "systemwide bridge error: SwapUnavailable(\"systemwide drift bridge not running\")")
            << label;
    }
}

TEST_F(NativeEffectsTest, TheAggregateBridgeRunsWhenSelectedAndStopsWhateverIsSelectedThen) {
    rig.play_tone(1000.0, kToneLevel, 10.0);
    {
        // The setting lasts until the end of this block, so the stop further down runs with the
        // drift bridge selected.
        testing::ScopedEnv env("SONMERITH_SYSTEMWIDE_LEGACY", "1");
        ASSERT_EQ(text_of(effects.start_bridge({"usb", 2, 3}, profile_file("warm").string(), 5, true)), "");
        EXPECT_FALSE(drift_bridge_running());
        EXPECT_EQ(rig.default_output_uid(), core::kVirtualDeviceUid);
        EXPECT_NEAR(gain_on(rig.usb, 2), 0.25, 0.02);
        // Moving from 5 to 8 lifts the gain from 0.25 to 0.40, so a live value reaches the
        // aggregate bridge without a restart.
        ASSERT_EQ(text_of(effects.set_live_param(LiveParam::Intensity{8})), "");
        EXPECT_NEAR(gain_on(rig.usb, 2), 0.40, 0.02);
    }
    dirty_health_and_meters();
    EXPECT_EQ(text_of(effects.stop_bridge()), "");  // the drift bridge is selected now
    EXPECT_EQ(rig.default_output_uid(), "builtin.out");
    // Checks the device itself, because a stop that went by the current selection would have left
    // the aggregate bridge playing here.
    EXPECT_FALSE(rig.system().is_running(rig.usb));
    expect_clean_health();
}

TEST_F(NativeEffectsTest, HotSwapOfTheDriftBridge) {
    rig.play_tone(1000.0, kToneLevel, 10.0);
    ASSERT_EQ(text_of(effects.start_bridge({"usb", 0, 1}, profile_file("warm").string(), 5, true)), "");
    ASSERT_EQ(text_of(effects.swap_profile(profile_file("bright").string(), 8)), "");
    // Warm at intensity 8 would measure 0.40, so 0.20 shows that the profile was changed and not
    // just the level.
    EXPECT_NEAR(gain_on(rig.usb, 0), 0.20, 0.02);
    // The new profile is loaded before the running one is given up, so a missing file costs an
    // error and leaves the sound as it was.
    EXPECT_EQ(text_of(effects.swap_profile((profiles_dir / "gone.sonmerith").string(), 8)),
              "systemwide bridge error: Device(\"failed to load profile: " +
                  (profiles_dir / "gone.sonmerith").string() + "\")");
    EXPECT_NEAR(gain_on(rig.usb, 0), 0.20, 0.02) << "the running profile stays";
}

TEST_F(NativeEffectsTest, ProbeDriverSeesThePlugInAndItsAbsence) {
    EXPECT_EQ(effects.probe_driver(), (core::DriverStatus{true, true, "Sonmerith Audio — 2 ch"}));
    // Unplugging the virtual device stands for a missing driver: both flags turn false and the
    // text tells the user what to do.
    rig.system().unplug(rig.virtual_device);
    EXPECT_EQ(effects.probe_driver(),
              (core::DriverStatus{false, false, "Sonmerith Audio device not found — reinstall the app"}));
}

TEST_F(NativeEffectsTest, SetDefaultOutput) {
    EXPECT_EQ(text_of(effects.set_default_output("desk")), "");
    EXPECT_EQ(rig.default_output_uid(), "desk");

    EXPECT_EQ(text_of(effects.set_default_output("nowhere")), "systemwide bridge error: DeviceNotFound(\"nowhere\")");
    EXPECT_EQ(rig.default_output_uid(), "desk");

    // The device exists and is found, but the system refuses the change, which gives a Device
    // error and not DeviceNotFound.
    rig.system().inject(
        Fault::refuse_write(hal::system_object, hal::selector::default_output, hal::status::illegal_operation));
    EXPECT_EQ(text_of(effects.set_default_output("usb")),
              "systemwide bridge error: Device(\"failed to set default output to usb\")");
    EXPECT_EQ(rig.default_output_uid(), "desk");
}

TEST_F(NativeEffectsTest, CurrentDefaultOutputIsNoneWheneverItCannotBeRead) {
    EXPECT_EQ(effects.current_default_output(), "builtin.out");
    rig.system().set_default_output_from_outside(rig.virtual_device);
    EXPECT_EQ(effects.current_default_output(), core::kVirtualDeviceUid) << "reported as it is";

    struct Case {
        std::string name;
        Fault fault;
    };
    // One case for each step of the lookup: reading the default, getting a real device from it,
    // and reading that device's UID. The last fault is tied to the virtual device, so it works
    // only because the default was put there above.
    const Case cases[] = {
        {"the default cannot be read",
         Fault::refuse_read(hal::system_object, hal::selector::default_output, hal::status::unspecified)},
        {"there is no default",
         Fault::null_id(Call::read_property, 1, hal::system_object).on(hal::selector::default_output)},
        {"its UID cannot be read",
         Fault::refuse_read(rig.virtual_device, hal::selector::uid, hal::status::unspecified)},
    };
    for (const Case& c : cases) {
        rig.system().inject(c.fault);
        EXPECT_EQ(effects.current_default_output(), std::nullopt) << c.name;
        // Faults are cleared after each case, so the next result depends on its own fault alone.
        rig.system().clear_faults();
    }
}

TEST_F(NativeEffectsTest, ProfileFileExistsOnlyForRegularFiles) {
    fs::create_directory(profiles_dir / "folder.sonmerith");
    fs::create_symlink(profile_file("warm"), profiles_dir / "link.sonmerith");
    fs::create_symlink(profiles_dir / "nothing", profiles_dir / "dangling.sonmerith");
    // Links are followed: one that leads to a regular file counts, while a dangling one does not.
    // A folder is refused even though its name ends like a profile's, and an empty path is simply
    // false.
    const std::pair<fs::path, bool> cases[] = {
        {profile_file("warm"), true},
        {profiles_dir / "link.sonmerith", true},
        {profiles_dir / "missing.sonmerith", false},
        {profiles_dir / "folder.sonmerith", false},
        {profiles_dir / "dangling.sonmerith", false},
        {"", false},
    };
    for (const auto& [path, exists] : cases) EXPECT_EQ(effects.profile_file_exists(path.string()), exists) << path;
}

TEST_F(NativeEffectsTest, SaveSettingsFailsAsPersistFailedWithTheStepsText) {
    std::ofstream(data_dir, std::ios::binary) << "a file where the data directory must be";
    const SystemwideResult saved = effects.save_settings(core::SystemwideSettings{});
    ASSERT_FALSE(saved);
    // Kind and text are checked separately: the kind marks a failure to save, and the text names
    // the step that failed, here creating the directory.
    EXPECT_EQ(saved.error().kind(), SystemwideError::Kind::PersistFailed);
    EXPECT_EQ(display(saved.error()), "systemwide persist error: create " + data_dir.string() + ": Not a directory");
}

}  // namespace
}  // namespace sonmerith::audio::test
