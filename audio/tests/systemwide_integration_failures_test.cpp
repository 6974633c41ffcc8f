// Failures injected at the platform while the executor works through NativeEffects on the
// simulated audio system with the real plug-in: what each leaves of the routing, the settings
// file and the system default output.

#include "systemwide_integration_fixture.hpp"

#include "devices/device_error.hpp"
#include "sonmerith/audio/bridge_liveness.hpp"
#include "sonmerith/core/virtual_device.hpp"

#include <fmt/format.h>

#include <functional>

namespace sonmerith::audio::test {
namespace {

using core::OutputSel;
using hal::sim::Call;
using hal::sim::Fault;
using Routing = core::RoutingState::Kind;

// Declared ahead because the two types need each other: the functions in Case take this class by
// reference, and the class derives from WithParamInterface<Case>, which comes after Case.
class SystemwideIntegrationFailures;

enum class Start {
    Idle,                 // nothing runs; the built-in output is the default
    Engaged,              // warm at 5 on usb 3/4
    DefaultLeftOnVirtual  // idle, the default output left on the virtual device by an earlier run
};

// What the case leaves behind.
struct Outcome {
    Routing routing = Routing::Idle;
    std::string default_output;
    bool bridge_running = false;
    // Also says whether a settings file may exist at all: none demands that there is no file, true
    // or false that there is one with this value.
    std::optional<bool> saved_enabled;        // none: no settings file was written
    std::optional<std::string> saved_profile;
    // 0.25 is the warm profile at 5 still playing, 0.0 is silence after a revert. The channel is
    // counted from one here and from zero in the code, so channel 3 is index 2. Left empty,
    // nothing is measured.
    std::optional<double> usb_gain;           // what plays on usb channel 3, when checked
};

struct Case {
    std::string name;
    Start start;
    std::function<void(SystemwideIntegrationFailures&)> inject;
    // The operation; its error's text, or "" on success.
    std::function<std::string(SystemwideIntegrationFailures&, Executor&)> act;
    // A function rather than a string, because some texts contain paths that are known only once
    // the fixture exists.
    std::function<std::string(SystemwideIntegrationFailures&)> expected_error;
    Outcome outcome;
};

// gtest prints the parameter of a failed test, and without this it would dump the raw bytes of the
// struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// The using declarations make these fixture members public, since the lambdas in the table are not
// members and reach them through a reference.
class SystemwideIntegrationFailures : public SystemwideRigTest, public ::testing::WithParamInterface<Case> {
public:
    using SystemwideRigTest::data_dir;
    using SystemwideRigTest::lines;
    using SystemwideRigTest::profile_file;
    using SystemwideRigTest::rig;

    // Reduces a result to its error text. The template below does the same for operations that
    // also return a value, and drops that value.
    static std::string text_of(const SystemwideResult& result) { return result ? "" : display(result.error()); }
    template <typename T>
    static std::string text_of(const std::expected<T, SystemwideError>& result) {
        return result ? "" : display(result.error());
    }
};

// Puts the detail between the quotes as it is, without escaping, so it fits only details that
// contain no quotes or backslashes.
std::string bridge_error(std::string_view detail) {
    return "systemwide bridge error: Device(\"" + std::string(detail) + "\")";
}

// Takes the rate as the text that must appear: 192000 Hz is expected as "192.0", with its decimal.
std::string rate_refusal(std::string_view khz) {
    return bridge_error(fmt::format(
        "Sonmerith Audio runs at 44.1, 48, 88.2 or 96 kHz — your output is at {} kHz. Set it to 96 kHz or lower "
        "(Audio MIDI Setup, or your interface's control panel), then turn Correction on.",
        khz));
}

// Leaves the file in place with four bytes in it, so the profile still resolves to a path and the
// failure comes from loading it. The temporary stream is closed at the end of the statement,
// before the operation reads the file.
void damage(const std::filesystem::path& file) { std::ofstream(file, std::ios::binary | std::ios::trunc) << "SNMT"; }

// The first parameter is unused but gives the function the signature of Case::act. The 2 and 3 are
// usb channels 3 and 4.
std::string enable_warm(SystemwideIntegrationFailures&, Executor& executor) {
    return SystemwideIntegrationFailures::text_of(executor.enable("warm", {"usb", 2, 3}, 5, "builtin.out"));
}

const std::string kNoError;
const auto no_error = [](SystemwideIntegrationFailures&) { return kNoError; };
const auto nothing = [](SystemwideIntegrationFailures&) {};

// An engage that fails leaves the snapshot: idle, nothing saved, the default where it was.
const Outcome kEngageRefused{Routing::Idle, "builtin.out", false, std::nullopt, std::nullopt, std::nullopt};

const Case kCases[] = {
    {"EngageOnAnOutputAtAnUnsupportedRate", Start::Idle,
     [](auto& t) { t.rig.system().change_rate_from_outside(t.rig.usb, 192000); }, enable_warm,
     [](auto&) { return rate_refusal("192.0"); }, kEngageRefused},
    {"EngageOnAnUnpluggedOutput", Start::Idle, [](auto& t) { t.rig.system().unplug(t.rig.usb); }, enable_warm,
     [](auto&) { return std::string("systemwide bridge error: DeviceNotFound(\"usb\")"); }, kEngageRefused},
    {"EngageWhenTheVirtualDevicesCallbackCannotBeCreated", Start::Idle,
     [](auto& t) {
         // The fault is tied to the virtual device, so creating the callback on the output is not
         // affected. The expected text shows the status after "in" and 0 after "out": the virtual
         // device is the input side.
         t.rig.system().inject(
             Fault::fail_nth(Call::create_io_proc, 1, hal::status::unspecified, t.rig.virtual_device));
     },
     enable_warm,
     [](auto&) {
         return bridge_error(fmt::format("AudioDeviceCreateIOProcID failed (in {}, out 0)",
                                         static_cast<std::int32_t>(hal::status::unspecified)));
     },
     kEngageRefused},
    {"EngageWhenTheOutputsCallbackCannotStart", Start::Idle,
     [](auto& t) {
         // The mirror case: the output's callback fails to start, so the status appears after
         // "out" and "in" is 0.
         t.rig.system().inject(Fault::fail_nth(Call::start_io_proc, 1, hal::status::bad_device, t.rig.usb));
     },
     enable_warm,
     [](auto&) {
         return bridge_error(
             fmt::format("AudioDeviceStart failed (in 0, out {})", static_cast<std::int32_t>(hal::status::bad_device)));
     },
     kEngageRefused},
    // The third listing of an engage is the one that switches the default output, after both
    // callbacks run: everything started is undone.
    {"EngageWhenTheDeviceListFailsWhileSwitchingTheDefault", Start::Idle,
     [](auto& t) {
         // The 3 counts device listings. An engage that lists the devices once more or once less
         // would move this failure to a different step.
         t.rig.system().inject(Fault::fail_nth(Call::read_property, 3, hal::status::unspecified, hal::system_object)
                                   .on(hal::selector::devices));
     },
     enable_warm,
     [](auto&) {
         return "systemwide bridge error: " + core::debug_form(dev_err("enumerate devices", hal::status::unspecified));
     },
     kEngageRefused},
    {"EngageWithADamagedProfile", Start::Idle, [](auto& t) { damage(t.profile_file("warm")); }, enable_warm,
     [](auto& t) { return bridge_error("failed to load profile: " + t.profile_file("warm").string()); },
     kEngageRefused},
    {"OutputChangeToAnOutputAtAnUnsupportedRate",
     Start::Engaged,
     [](auto& t) { t.rig.system().change_rate_from_outside(t.rig.desk, 192000); },
     [](auto&, Executor& e) { return SystemwideIntegrationFailures::text_of(e.select_output({"desk", 0, 1})); },
     [](auto&) { return rate_refusal("192.0"); },
     // Forced revert: correction off and saved, the default handed back.
     {Routing::Idle, "builtin.out", false, false, "warm", 0.0}},
    {"HotSwapToADamagedProfile",
     Start::Engaged,
     [](auto& t) { damage(t.profile_file("bright")); },
     [](auto&, Executor& e) {
         return SystemwideIntegrationFailures::text_of(e.select_profile("bright", kAvailable, {}));
     },
     [](auto& t) {
         return "profile hot-swap load failed (previous profile kept running): " +
                bridge_error("failed to load profile: " + t.profile_file("bright").string());
     },
     // The old profile keeps playing, and the restored state is saved.
     {Routing::Engaged, std::string(core::kVirtualDeviceUid), true, true, "warm", 0.25}},
    {"WatchdogAfterTheOutputMovedToAnUnsupportedRate",
     Start::Engaged,
     [](auto& t) {
         // The order matters: the rate changes, settle() lets the simulated system catch up, and
         // the wait covers the rebuild that follows. Without the waits, the liveness could be read
         // before the bridge has reacted.
         t.rig.system().change_rate_from_outside(t.rig.usb, 192000);
         t.rig.settle();
         wait_for_rate_rebuilds();
     },
     [](auto&, Executor& e) {
         EXPECT_EQ(systemwide_bridge_alive(), BridgeLiveness::Dead);
         // Only Dead is passed on as a dead bridge; any other liveness counts as alive and would
         // leave the routing alone.
         EXPECT_TRUE(e.check_liveness(systemwide_bridge_alive() != BridgeLiveness::Dead));
         EXPECT_EQ(systemwide_bridge_fault(), std::nullopt) << "stopping the bridge clears the fault";
         return kNoError;
     },
     no_error,
     {Routing::Idle, "builtin.out", false, false, "warm", std::nullopt}},
    {"WatchdogAfterTheOutputWasUnplugged",
     Start::Engaged,
     [](auto& t) { t.rig.system().unplug(t.rig.usb); },
     [](auto&, Executor& e) {
         // After an unplug the bridge must be reported dead without the waits that the rate change
         // needs.
         EXPECT_EQ(systemwide_bridge_alive(), BridgeLiveness::Dead);
         EXPECT_TRUE(e.check_liveness(systemwide_bridge_alive() != BridgeLiveness::Dead));
         return kNoError;
     },
     no_error,
     {Routing::Idle, "builtin.out", false, false, "warm", std::nullopt}},
    {"SelfHealWhenTheSystemRefusesTheNewDefault",
     Start::DefaultLeftOnVirtual,
     [](auto& t) {
         // The write is refused, so the default stays on the virtual device. Self-heal must report
         // that, and must not create a settings file.
         t.rig.system().inject(
             Fault::refuse_write(hal::system_object, hal::selector::default_output, hal::status::illegal_operation));
     },
     [](auto&, Executor& e) { return SystemwideIntegrationFailures::text_of(e.self_heal(kAvailableUids)); },
     [](auto&) { return bridge_error("failed to set default output to builtin.out"); },
     {Routing::Idle, std::string(core::kVirtualDeviceUid), false, std::nullopt, std::nullopt, std::nullopt}},
    // The engage happened and stays; the answer says it could not be saved.
    {"EngageWhileTheSettingsFileCannotBeWritten",
     Start::Idle,
     [](auto& t) { std::ofstream(t.data_dir, std::ios::binary) << "a file where the data directory must be"; },
     [](auto& t, Executor& e) {
         // The log is read here, right after the engage, because the common checks in the test do
         // not look at it.
         const std::string error = enable_warm(t, e);
         const auto logged = t.lines.lines();
         EXPECT_NE(std::find(logged.begin(), logged.end(),
                             "[systemwide] failed to persist settings: systemwide persist error: create " +
                                 t.data_dir.string() + ": Not a directory"),
                   logged.end());
         return error;
     },
     [](auto& t) { return "systemwide persist error: create " + t.data_dir.string() + ": Not a directory"; },
     {Routing::Engaged, std::string(core::kVirtualDeviceUid), true, std::nullopt, std::nullopt, 0.25}},
};

// Sets up the start state, injects the fault, runs the operation, then compares everything it left
// behind. The executor is loaded before the injection, so the fault hits the operation under test
// and not the loading.
TEST_P(SystemwideIntegrationFailures, LeavesRoutingFilesAndTheDefaultOutputAsDocumented) {
    const Case& c = GetParam();
    // gain_on needs a signal to measure, so the tone starts before anything is engaged.
    rig.play_tone(1000.0, kToneLevel, 20.0);
    Executor executor = load_executor();
    if (c.start == Start::Engaged) {
        ASSERT_TRUE(executor.enable("warm", {"usb", 2, 3}, 5, rig.default_output_uid()));
        // Shows that the correction is audible before the fault. Otherwise a later 0.0 could not
        // be told from a bridge that never played.
        ASSERT_NEAR(gain_on(rig.usb, 2), 0.25, 0.02);
    }
    if (c.start == Start::DefaultLeftOnVirtual) {
        rig.system().set_default_output_from_outside(rig.virtual_device);
        rig.settle();
    }
    c.inject(*this);

    // C++ does not fix which of the two arguments is evaluated first, so expected_error must not
    // depend on what act has done.
    EXPECT_EQ(c.act(*this, executor), c.expected_error(*this));

    const Outcome& want = c.outcome;
    EXPECT_EQ(executor.routing().kind(), want.routing);
    EXPECT_EQ(rig.default_output_uid(), want.default_output);
    EXPECT_EQ(drift_bridge_running(), want.bridge_running);
    const auto saved = saved_settings();
    EXPECT_EQ(saved.has_value(), want.saved_enabled.has_value());
    // A mismatch in presence is already reported above; both are tested again so that neither is
    // dereferenced when empty.
    if (saved && want.saved_enabled) {
        EXPECT_EQ(saved->state.enabled, *want.saved_enabled);
        EXPECT_EQ(saved->state.active_profile, want.saved_profile);
    }
    if (want.routing == Routing::Idle) {
        EXPECT_FALSE(executor.controller().state().enabled);
        // Left out when self-heal was refused, the one idle case where the default stays on the
        // virtual device.
        if (want.default_output != core::kVirtualDeviceUid) {
            EXPECT_FALSE(rig.system().is_running(rig.virtual_device)) << "no callback left on the virtual device";
        }
    }
    // Limited to engages that failed from idle. The cases that began Engaged remembered their
    // output in an earlier, successful enable, which a revert does not undo.
    if (c.start == Start::Idle && want.routing == Routing::Idle) {
        EXPECT_TRUE(executor.profile_outputs().empty()) << "the remembered output is undone with the rest";
    }
    // Measured last, and only where a value is given; the watchdog cases have none, since their
    // output was unplugged or moved to another rate.
    if (want.usb_gain) {
        EXPECT_NEAR(gain_on(rig.usb, 2), *want.usb_gain, 0.02);
    }
}

INSTANTIATE_TEST_SUITE_P(, SystemwideIntegrationFailures, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& param) { return param.param.name; });

}  // namespace
}  // namespace sonmerith::audio::test
