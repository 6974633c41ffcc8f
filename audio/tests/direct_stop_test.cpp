// The exit path's direct stop: both bridges stopped and the health cells cleared without the
// executor, whose lock another thread may hold.

#include "bridge/bridge_health_writers.hpp"
#include "bridge_health_seeds.hpp"
#include "systemwide_integration_fixture.hpp"

#include "sonmerith/core/poisonable.hpp"
#include "sonmerith/core/virtual_device.hpp"

namespace sonmerith::audio::test {
namespace {

// Puts a non-clean value in each of the three cells that expect_clean_health reads, so a stop that
// skips one is noticed. The two helpers must be kept in step.
void dirty_health() {
    record_unsupported_rate(96001);
    seed_moved_strikes(2);
    set_engine_degradation(EngineDegradation::DefaultOutputMoved);
}

void expect_clean_health() {
    EXPECT_EQ(systemwide_bridge_fault(), std::nullopt);
    EXPECT_EQ(systemwide_engine_degraded(), std::nullopt);
    EXPECT_EQ(systemwide_moved_strikes(), 0);
}

class DirectStop : public SystemwideRigTest {};

TEST_F(DirectStop, WithoutABridgeItOnlyClearsTheHealth) {
    // No bridge has run yet, so the clearing must not depend on finding one to stop.
    dirty_health();
    stop_systemwide();
    expect_clean_health();
    EXPECT_EQ(rig.default_output_uid(), "builtin.out");
}

TEST_F(DirectStop, StopsEitherBridgeAndHandsTheDefaultOutputBack) {
    rig.play_tone(1000.0, kToneLevel, 20.0);
    // Both passes share one rig, so the second also shows that the first left things fit for a new
    // start.
    for (const bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "aggregate-device bridge" : "drift bridge");
        {
            // The variable is set only while the bridge starts. By the time of the stop its scope
            // has ended, so the stop cannot rely on it to tell which bridge is running.
            testing::ScopedEnv env("SONMERITH_SYSTEMWIDE_LEGACY",
                                   legacy ? std::optional<std::string>("1") : std::nullopt);
            ASSERT_TRUE(effects.start_bridge({"usb", 0, 1}, profile_file("warm").string(), 5, true));
        }
        ASSERT_EQ(rig.default_output_uid(), core::kVirtualDeviceUid);
        // The corrected tone has to be heard on the USB output first, or the silence checked after
        // the stop would prove nothing.
        ASSERT_NEAR(gain_on(rig.usb, 0), 0.25, 0.02);
        // Done after the start, so that a clean state later can only come from the stop.
        dirty_health();

        stop_systemwide();  // whatever the environment selects now
        EXPECT_EQ(rig.default_output_uid(), "builtin.out");
        // The tone leaves the USB output and is back at full level on the built-in one, no longer
        // passing through the profile.
        EXPECT_NEAR(gain_on(rig.usb, 0), 0.0, 1e-6);
        EXPECT_NEAR(gain_on(rig.builtin, 0), 1.0, 0.02);
        EXPECT_FALSE(drift_bridge_running());
        EXPECT_EQ(systemwide_bypass_trim_max_db(), 0.0);
        expect_clean_health();
    }
}

class DirectStopConcurrency : public SystemwideRigTest {};

// The exit handler's case: the executor's lock stays busy (a command hangs on it), and the
// direct stop still ends correction.
TEST_F(DirectStopConcurrency, WorksWhileAnotherThreadHoldsTheExecutor) {
    core::Poisonable<Executor> handle(load_executor());
    // The lambda returns the lock guard, which keeps the executor locked after the enable has
    // finished. Being declared after the handle, this object is destroyed first, so the lock is
    // released before the executor goes away.
    HeldOnAnotherThread command([&] {
        auto executor = handle.lock_anyway();
        EXPECT_TRUE(executor->enable("warm", {"usb", 2, 3}, 5, "builtin.out"));
        return executor;
    });
    EXPECT_FALSE(handle.try_lock()) << "the executor is held";
    ASSERT_EQ(rig.default_output_uid(), core::kVirtualDeviceUid);
    dirty_health();

    // Called from the test's own thread while the lock is still held: if the stop needed the
    // executor, it would block here.
    stop_systemwide();
    EXPECT_EQ(rig.default_output_uid(), "builtin.out");
    EXPECT_FALSE(drift_bridge_running());
    expect_clean_health();
}

}  // namespace
}  // namespace sonmerith::audio::test
