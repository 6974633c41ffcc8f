// System-wide correction end to end: the executor with NativeEffects on the simulated audio
// system, the real plug-in as the virtual device, sound played by an application to the
// default output and measured where the chosen output plays it.

#include "systemwide_integration_fixture.hpp"

#include "sonmerith/audio/bridge_liveness.hpp"
#include "sonmerith/core/virtual_device.hpp"

#include <functional>

namespace sonmerith::audio::test {
namespace {

using core::OutputSel;
using Routing = core::RoutingState::Kind;

constexpr double kTolerance = 0.02;
const std::expected<bool, SystemwideError> kHealed{true};
const std::expected<bool, SystemwideError> kNotHealed{false};

class SystemwideIntegration : public SystemwideRigTest {};

TEST_F(SystemwideIntegration, EngageChangeSwapSwitchOutputAndDisable) {
    rig.play_tone(1000.0, kToneLevel, 20.0);
    Executor executor = load_executor();
    EXPECT_NEAR(gain_on(rig.builtin, 0, 200ms), 1.0, kTolerance) << "the tone plays on the default output";

    // Engage.
    ASSERT_TRUE(executor.enable("warm", {"usb", 2, 3}, 5, rig.default_output_uid()));
    EXPECT_TRUE(executor.routing().is(Routing::Engaged));
    EXPECT_TRUE(drift_bridge_running());
    EXPECT_EQ(rig.default_output_uid(), core::kVirtualDeviceUid);
    auto saved = saved_settings();
    ASSERT_TRUE(saved);
    EXPECT_TRUE(saved->state.enabled);
    EXPECT_EQ(saved->state.active_profile, "warm");
    EXPECT_EQ(saved->state.current_output, (OutputSel{"usb", 2, 3}));
    EXPECT_EQ(saved->state.intensity, 5U);
    EXPECT_EQ(saved->profile_outputs["warm"], core::ProfileOutput::from_output_sel({"usb", 2, 3}));
    EXPECT_EQ(saved->profile_intensities["warm"], 5);
    EXPECT_NEAR(gain_on(rig.usb, 2), 0.25, kTolerance);
    EXPECT_NEAR(gain_on(rig.usb, 3), 0.25, kTolerance);
    EXPECT_NEAR(gain_on(rig.usb, 0), 0.0, 1e-6) << "channels the bridge does not write stay silent";
    EXPECT_NEAR(gain_on(rig.builtin, 0), 0.0, 1e-6) << "the application now plays to the virtual device";

    // Intensity, saved; live values, which are not.
    ASSERT_TRUE(executor.set_intensity(8, std::nullopt));
    EXPECT_NEAR(gain_on(rig.usb, 2), 0.40, kTolerance);
    EXPECT_EQ(saved_settings()->state.intensity, 8U);
    EXPECT_EQ(saved_settings()->profile_intensities["warm"], 8);
    // The command layer's road: the value into the executor, which hands it to the running bridge.
    ASSERT_TRUE(executor.set_live(LiveParam::OutputGain{-6.0f}));
    EXPECT_NEAR(gain_on(rig.usb, 2), 0.40 * 0.50119, kTolerance);
    ASSERT_TRUE(executor.set_live(LiveParam::Bypass{true}));
    EXPECT_NEAR(gain_on(rig.usb, 2), 0.50119, kTolerance) << "level-matched bypass of a profile without headroom";
    ASSERT_TRUE(executor.set_live(LiveParam::Bypass{false}));
    ASSERT_TRUE(executor.set_live(LiveParam::Mute{true}));
    EXPECT_NEAR(gain_on(rig.usb, 2), 0.0, 1e-6);
    ASSERT_TRUE(executor.set_live(LiveParam::Mute{false}));
    ASSERT_TRUE(executor.set_live(LiveParam::OutputGain{0.0f}));
    EXPECT_EQ(executor.live_values(), LiveValues{.intensity = executor.intensity()});
    EXPECT_NEAR(gain_on(rig.usb, 2), 0.40, kTolerance);

    // Hot swap: the same bridge plays the other profile at the current intensity.
    const DriftBridge* bridge_before = drift_bridge_slot().lock_anyway()->get();
    const auto resolution = executor.select_profile("bright", kAvailable, std::nullopt);
    ASSERT_TRUE(resolution) << display(resolution.error());
    EXPECT_EQ(resolution->chosen(), (OutputSel{"usb", 2, 3}));
    EXPECT_EQ(drift_bridge_slot().lock_anyway()->get(), bridge_before) << "swapped, not restarted";
    EXPECT_NEAR(gain_on(rig.usb, 2), 0.20, kTolerance);
    EXPECT_EQ(saved_settings()->state.active_profile, "bright");
    EXPECT_EQ(rig.default_output_uid(), core::kVirtualDeviceUid);

    // Another output while engaged: the bridge restarts there.
    ASSERT_TRUE(executor.select_output({"desk", 0, 1}));
    EXPECT_TRUE(executor.routing().is(Routing::Engaged));
    EXPECT_NEAR(gain_on(rig.desk, 0), 0.20, kTolerance);
    EXPECT_NEAR(gain_on(rig.desk, 1), 0.20, kTolerance);
    EXPECT_NEAR(gain_on(rig.usb, 2), 0.0, 1e-6);
    EXPECT_EQ(rig.default_output_uid(), core::kVirtualDeviceUid);
    saved = saved_settings();
    EXPECT_EQ(saved->state.current_output, (OutputSel{"desk", 0, 1}));
    EXPECT_EQ(saved->profile_outputs["bright"], core::ProfileOutput::from_output_sel({"desk", 0, 1}));

    // Disable: the default output goes back to where it was before correction.
    ASSERT_TRUE(executor.disable());
    EXPECT_TRUE(executor.routing().is(Routing::Idle));
    EXPECT_FALSE(drift_bridge_running());
    EXPECT_EQ(rig.default_output_uid(), "builtin.out");
    EXPECT_FALSE(saved_settings()->state.enabled);
    EXPECT_NEAR(gain_on(rig.builtin, 0), 1.0, kTolerance);
    EXPECT_NEAR(gain_on(rig.desk, 0), 0.0, 1e-6);
}

// The pages' takeover: the profile is chosen while idle, then correction engages. Nothing failed,
// so no line says so, and the values set before the bridge existed play once it runs.
TEST_F(SystemwideIntegration, ChoosingTheProfileBeforeEngagingLogsNoFailureAndTheEarlierValuesPlay) {
    rig.play_tone(1000.0, kToneLevel, 20.0);
    Executor executor = load_executor();
    ASSERT_TRUE(executor.set_live(LiveParam::OutputGain{-6.0f}));
    ASSERT_TRUE(executor.set_live(LiveParam::DimAmountDb{-12.0}));
    ASSERT_TRUE(executor.set_live(LiveParam::Dim{true}));

    const auto chosen = executor.select_profile("warm", kAvailable, 5);
    ASSERT_TRUE(chosen) << display(chosen.error());
    EXPECT_FALSE(drift_bridge_running());
    ASSERT_TRUE(executor.enable("warm", {"usb", 2, 3}, std::nullopt, rig.default_output_uid()));
    EXPECT_TRUE(executor.routing().is(Routing::Engaged));

    for (const std::string& line : lines.lines()) {
        EXPECT_EQ(line.find("failed"), std::string::npos) << line;
    }
    // warm at 5 plays 0.25; −6 dB of output gain and −12 dB of dim on top.
    EXPECT_NEAR(gain_on(rig.usb, 2), 0.25 * 0.50119 * 0.25119, 0.01);
}

// Engaged, the user moves the system's output to the desk speakers. However correction then
// stops, the default output stays where they put it, and nothing is left for a later start to
// repair.
TEST_F(SystemwideIntegration, ADefaultTheUserMovedStaysWhereverCorrectionStops) {
    struct Stop {
        std::string name;
        std::function<void(Executor&)> stop;
        bool forgets_the_record;  // the direct stop passes the executor and its effects by
    };
    const std::vector<Stop> stops = {
        {"Disable", [](Executor& e) { ASSERT_TRUE(e.disable()); }, true},
        {"WatchdogRevert", [](Executor& e) { EXPECT_TRUE(e.check_liveness(false)); }, true},
        {"OutputChangeThatFails",
         [this](Executor& e) {
             rig.system().change_rate_from_outside(rig.builtin, 192000);
             EXPECT_FALSE(e.select_output({"builtin.out", 0, 1}));
             rig.system().change_rate_from_outside(rig.builtin, sonmerith::testing::kRigRate);
         },
         true},
        {"DirectStopOfTheExit", [](Executor&) { stop_systemwide(); }, false},
    };
    for (const Stop& s : stops) {
        SCOPED_TRACE(s.name);
        rig.system().set_default_output_from_outside(rig.builtin);
        rig.settle();
        Executor executor = load_executor();
        ASSERT_TRUE(executor.enable("warm", {"usb", 2, 3}, 5, rig.default_output_uid()));
        ASSERT_EQ(rig.default_output_uid(), core::kVirtualDeviceUid);
        rig.system().set_default_output_from_outside(rig.desk);
        rig.settle();

        s.stop(executor);
        EXPECT_FALSE(drift_bridge_running());
        EXPECT_EQ(rig.default_output_uid(), "desk");
        if (s.forgets_the_record) {
            EXPECT_FALSE(std::filesystem::exists(data_dir / "restore_output.json"));
        }
    }
}

// A run ended while engaged without handing the default output back (a crash: the bridge went
// with the process). The next start hands it back to the device it was on before correction,
// not to the output correction played on; correction engaged again at that start then hands
// it back there too.
TEST_F(SystemwideIntegration, AfterACrashTheDefaultGoesBackToTheDeviceBeforeCorrection) {
    rig.play_tone(1000.0, kToneLevel, 20.0);
    {
        Executor crashed = load_executor();
        ASSERT_TRUE(crashed.enable("warm", {"usb", 2, 3}, 7, rig.default_output_uid()));
        ASSERT_EQ(rig.default_output_uid(), core::kVirtualDeviceUid);
        auto slot = drift_bridge_slot().lock_anyway();
        (*slot)->default_switched = false;  // what dies with the process never hands anything back
        slot->reset();
    }
    ASSERT_EQ(rig.default_output_uid(), core::kVirtualDeviceUid);

    Executor restarted = load_executor();
    EXPECT_EQ(restarted.self_heal(kAvailableUids), kHealed);
    EXPECT_EQ(rig.default_output_uid(), "builtin.out");
    EXPECT_NEAR(gain_on(rig.builtin, 0), 1.0, kTolerance) << "the sound is back where it played before";

    const auto engaged = restarted.engage_last(std::nullopt, kAvailable);
    ASSERT_TRUE(engaged && *engaged);
    EXPECT_EQ(restarted.routing(), core::RoutingState::engaged("builtin.out"));
    EXPECT_NEAR(gain_on(rig.usb, 2), 0.35, kTolerance);
    ASSERT_TRUE(restarted.disable());
    EXPECT_EQ(rig.default_output_uid(), "builtin.out");
    EXPECT_FALSE(std::filesystem::exists(data_dir / "restore_output.json"));
}

// A previous run ended with the default output on the virtual device and correction engaged
// with warm at 7 on usb 3/4.
class SystemwideIntegrationStartUp : public SystemwideRigTest {
protected:
    void SetUp() override {
        core::SystemwideSettings previous;
        previous.state.enabled = true;
        previous.state.active_profile = "warm";
        previous.state.current_output = OutputSel{"usb", 2, 3};
        previous.state.intensity = 7;
        previous.profile_outputs["warm"] = core::ProfileOutput::from_output_sel({"usb", 2, 3});
        previous.profile_intensities["warm"] = 7;
        ASSERT_TRUE(effects.save_settings(previous));
        rig.system().set_default_output_from_outside(rig.virtual_device);
        rig.settle();
    }
};

TEST_F(SystemwideIntegrationStartUp, SelfHealMovesTheDefaultOffTheVirtualDeviceThenTheLastProfileEngages) {
    rig.play_tone(1000.0, kToneLevel, 20.0);
    Executor executor = load_executor();
    EXPECT_TRUE(executor.routing().is(Routing::Idle)) << "routing starts idle whatever was saved";

    const auto healed = executor.self_heal(kAvailableUids);
    ASSERT_TRUE(healed) << display(healed.error());
    EXPECT_TRUE(*healed);
    EXPECT_EQ(rig.default_output_uid(), "usb") << "the output last chosen for correction";
    EXPECT_EQ(executor.self_heal(kAvailableUids), kNotHealed) << "once moved, there is nothing more to heal";

    const auto engaged = executor.engage_last(std::nullopt, kAvailable);
    ASSERT_TRUE(engaged) << display(engaged.error());
    EXPECT_TRUE(*engaged);
    EXPECT_TRUE(executor.routing().is(Routing::Engaged));
    EXPECT_EQ(executor.intensity(), 7);
    EXPECT_EQ(rig.default_output_uid(), core::kVirtualDeviceUid);
    EXPECT_NEAR(gain_on(rig.usb, 2), 0.35, kTolerance);

    ASSERT_TRUE(executor.disable());
    EXPECT_EQ(rig.default_output_uid(), "usb") << "handed back to the default it found";
}

TEST_F(SystemwideIntegrationStartUp, SelfHealFallsBackToTheFirstAllowedOutputAndLeavesOtherDefaultsAlone) {
    Executor executor = load_executor();
    const std::vector<std::string> without_usb = {"sonmerith.audio", "builtin.out", "desk"};
    EXPECT_EQ(executor.self_heal(without_usb), kHealed);
    EXPECT_EQ(rig.default_output_uid(), "builtin.out");

    rig.system().set_default_output_from_outside(rig.desk);
    EXPECT_EQ(executor.self_heal(kAvailableUids), kNotHealed);
    EXPECT_EQ(rig.default_output_uid(), "desk");
}

}  // namespace
}  // namespace sonmerith::audio::test
