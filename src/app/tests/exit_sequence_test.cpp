// Quitting hands the default output back and stops the sidecar: correction engaged by the
// start-up pass from the previous run's settings, then a quit from the desktop.

#include "program_fixture.hpp"

#include "sonmerith/audio/data_dir.hpp"
#include "sonmerith/audio/direct_stop.hpp"
#include "sonmerith/audio/native_effects.hpp"
#include "sonmerith/commands/systemwide_handle.hpp"
#include "sonmerith/core/systemwide_state.hpp"
#include "sonmerith/core/virtual_device.hpp"
#include "sonmerith/testing/held_on_another_thread.hpp"
#include "sonmerith/testing/systemwide_rig.hpp"

namespace sonmerith::app::test {
namespace {

class ExitSequenceIntegration : public ProgramTest {
protected:
    ~ExitSequenceIntegration() override {
        // Whatever a case left running stops before the platform goes.
        stop();
        audio::stop_systemwide();
    }

    // The previous run left correction on with "warm" on usb 3/4, and the sidecar recorded it
    // as last active.
    void arrange_engaged_last_time(bool auto_revert) {
        const auto data_dir = audio::sonmerith_base_dir();
        std::filesystem::create_directories(audio::default_profiles_dir(data_dir));
        std::vector<float> warm;
        for (int level = 1; level <= 10; ++level) warm.push_back(static_cast<float>(level) / 20);
        sonmerith::testing::write_gain_profile(audio::default_profiles_dir(data_dir) / "warm.sonmerith", warm);
        core::SystemwideSettings settings;
        settings.state.enabled = true;
        settings.state.active_profile = "warm";
        settings.state.current_output = core::OutputSel{"usb", 2, 3};
        settings.state.auto_revert = auto_revert;
        settings.profile_outputs["warm"] = core::ProfileOutput::from_output_sel({"usb", 2, 3});
        ASSERT_TRUE(audio::NativeEffects::from_env().save_settings(settings).has_value());
        std::filesystem::create_directories(data_dir / "runtime");
        std::ofstream(data_dir / "runtime" / "last_active.json")
            << Json{{"intensity", 5}, {"profile", "warm.sonmerith"}, {"schema_version", 1}, {"ts_epoch_ms", 0}}.dump();
    }

    // The default output as the rig's state file records it for every process.
    std::string recorded_default_output() const {
        std::ifstream in(rig_file.string() + ".state");
        const Json state = Json::parse(in, nullptr, false);
        return state.is_object() && state.contains("default_output") ? state["default_output"].get<std::string>() : "";
    }

    void start_engaged(bool auto_revert) {
        arrange_engaged_last_time(auto_revert);
        start();
        ASSERT_TRUE(console.wait_for("auto-engaged on launch")) << ::testing::PrintToString(console.lines());
        ASSERT_EQ(wait_startup_outcome().size(), 1u);
        ASSERT_EQ(recorded_default_output(), core::kVirtualDeviceUid);
    }
};

TEST_F(ExitSequenceIntegration, AutoRevertHandsTheDefaultBackAndStopsTheSidecar) {
    start_engaged(true);
    EXPECT_EQ(quit(), 0);
    EXPECT_TRUE(console.has("out: [sonmerith systemwide] exit auto-revert\u2026"));
    EXPECT_TRUE(console.has("out: [sonmerith] Shutting down engine sidecar..."));
    EXPECT_TRUE(console.has("out: [engine] terminated: code=Some(0)"));
    EXPECT_EQ(recorded_default_output(), "builtin.out");
    // Handed back before the sidecar was stopped.
    const auto lines = console.lines();
    const auto revert = std::find(lines.begin(), lines.end(), "out: [sonmerith systemwide] exit auto-revert\u2026");
    const auto shutdown = std::find(lines.begin(), lines.end(), "out: [sonmerith] Shutting down engine sidecar...");
    EXPECT_LT(revert - lines.begin(), shutdown - lines.begin());
}

TEST_F(ExitSequenceIntegration, AutoRevertOffLeavesTheDefaultOnTheVirtualDevice) {
    start_engaged(false);
    EXPECT_EQ(quit(), 0);
    EXPECT_EQ(console.count("exit auto-revert"), 0u);
    EXPECT_EQ(recorded_default_output(), core::kVirtualDeviceUid);
    EXPECT_TRUE(console.has("out: [sonmerith] Shutting down engine sidecar..."));
}

TEST_F(ExitSequenceIntegration, ABusyExecutorIsPassedByAndTheBridgeStoppedDirectly) {
    start_engaged(false);
    auto handle = shell().state().get<commands::SystemwideHandle>();
    ASSERT_NE(handle, nullptr);
    sonmerith::testing::HeldOnAnotherThread holder([handle] { return handle->mutex().lock_anyway(); });
    EXPECT_EQ(quit(), 0);
    EXPECT_TRUE(console.has(
        "err: [sonmerith systemwide] exit: executor busy >3s \u2014 stopping the bridge directly so the default "
        "output is handed back"));
    EXPECT_EQ(recorded_default_output(), "builtin.out");
    EXPECT_TRUE(console.has("out: [sonmerith] Shutting down engine sidecar..."));
    holder.release();
}

TEST_F(ExitSequenceIntegration, QuittingWithoutASidecarPrintsNoShutdownLine) {
    std::filesystem::remove_all(resources);
    start();
    ASSERT_EQ(wait_startup_outcome().size(), 1u);
    EXPECT_EQ(quit(), 0);
    EXPECT_EQ(console.count("Shutting down engine sidecar"), 0u);
}

}  // namespace
}  // namespace sonmerith::app::test
