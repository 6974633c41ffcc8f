// Quitting hands the default output back and stops the sidecar: correction engaged by the
// start-up pass from the previous run's settings, then a quit from the desktop.

#include "program_fixture.hpp"

#include "sonmerith/audio/direct_stop.hpp"
#include "sonmerith/commands/systemwide_handle.hpp"
#include "sonmerith/core/virtual_device.hpp"
#include "sonmerith/testing/held_on_another_thread.hpp"

namespace sonmerith::app::test {
namespace {

class ExitSequenceIntegration : public ProgramTest {
protected:
    // This body runs before the base fixture is destroyed, so what it stops can still use the
    // fixture's members.
    ~ExitSequenceIntegration() override {
        // Whatever a case left running stops before the platform goes.
        stop();
        audio::stop_systemwide();
    }

    // Returns once correction is engaged and the start-up outcome has arrived, so a quit that
    // follows meets both a bridge to stop and a finished start-up. The last check fixes the
    // starting point: the default output is on the virtual device.
    void start_engaged(bool auto_revert) {
        arrange_engaged_last_time(auto_revert);
        start();
        ASSERT_TRUE(console.wait_for("auto-engaged on launch")) << ::testing::PrintToString(console.lines());
        ASSERT_EQ(wait_startup_outcome().size(), 1u);
        ASSERT_EQ(recorded_default_output(rig_file), core::kVirtualDeviceUid);
    }
};

TEST_F(ExitSequenceIntegration, AutoRevertHandsTheDefaultBackAndStopsTheSidecar) {
    start_engaged(true);
    EXPECT_EQ(quit(), 0);
    EXPECT_TRUE(console.has("out: [sonmerith systemwide] exit auto-revert\u2026"));
    EXPECT_TRUE(console.has("out: [sonmerith] Shutting down engine sidecar..."));
    EXPECT_TRUE(console.has("out: [engine] terminated: code=Some(0)"));
    EXPECT_EQ(recorded_default_output(rig_file), "builtin.out");
    // Handed back before the sidecar was stopped.
    const auto lines = console.lines();
    // Both positions come from the one copy of the lines. A missing shutdown line would give the
    // end position and still pass the comparison, so the has() checks above are needed too.
    const auto revert = std::find(lines.begin(), lines.end(), "out: [sonmerith systemwide] exit auto-revert\u2026");
    const auto shutdown = std::find(lines.begin(), lines.end(), "out: [sonmerith] Shutting down engine sidecar...");
    EXPECT_LT(revert - lines.begin(), shutdown - lines.begin());
}

// Without auto-revert the quit leaves the default where correction put it, but the sidecar is
// stopped all the same.
TEST_F(ExitSequenceIntegration, AutoRevertOffLeavesTheDefaultOnTheVirtualDevice) {
    start_engaged(false);
    EXPECT_EQ(quit(), 0);
    EXPECT_EQ(console.count("exit auto-revert"), 0u);
    EXPECT_EQ(recorded_default_output(rig_file), core::kVirtualDeviceUid);
    EXPECT_TRUE(console.has("out: [sonmerith] Shutting down engine sidecar..."));
}

// Auto-revert is off here, so the return to "builtin.out" can only come from the direct stop and
// not from the usual revert.
TEST_F(ExitSequenceIntegration, ABusyExecutorIsPassedByAndTheBridgeStoppedDirectly) {
    start_engaged(false);
    auto handle = shell().state().get<commands::SystemwideHandle>();
    ASSERT_NE(handle, nullptr);
    // The handle's mutex stays locked by another thread during the whole quit, which must give up
    // waiting for it after 3 s. It is released only after the checks, so the quit cannot have got
    // through by taking the lock late.
    sonmerith::testing::HeldOnAnotherThread holder([handle] { return handle->mutex().lock_anyway(); });
    EXPECT_EQ(quit(), 0);
    EXPECT_TRUE(console.has(
        "err: [sonmerith systemwide] exit: executor busy >3s \u2014 stopping the bridge directly so the default "
        "output is handed back"));
    EXPECT_EQ(recorded_default_output(rig_file), "builtin.out");
    EXPECT_TRUE(console.has("out: [sonmerith] Shutting down engine sidecar..."));
    holder.release();
}

// With the resources removed there is no sidecar to find. The start-up still reports one outcome,
// so the wait ends, and the quit must succeed without announcing a shutdown that has nothing to
// stop.
TEST_F(ExitSequenceIntegration, QuittingWithoutASidecarPrintsNoShutdownLine) {
    std::filesystem::remove_all(resources);
    start();
    ASSERT_EQ(wait_startup_outcome().size(), 1u);
    EXPECT_EQ(quit(), 0);
    EXPECT_EQ(console.count("Shutting down engine sidecar"), 0u);
}

}  // namespace
}  // namespace sonmerith::app::test
