// The watchdog's liveness probe of the running bridge: alive, dead or undetermined.

#include "bridge/bridge_health_writers.hpp"
#include "systemwide_integration_fixture.hpp"

#include "sonmerith/audio/bridge_liveness.hpp"

#include <functional>
#include <stdexcept>
#include <thread>

namespace sonmerith::audio::test {
namespace {

using hal::sim::Fault;

class LivenessRigTest : public SystemwideRigTest {
protected:
    void start_drift_bridge() {
        ASSERT_TRUE(effects.start_bridge({"usb", 0, 1}, profile_file("warm").string(), 5, true));
        ASSERT_TRUE(drift_bridge_running());
    }
};

class SystemwideBridgeAlive : public LivenessRigTest {};

TEST_F(SystemwideBridgeAlive, UndeterminedWithoutABridge) {
    EXPECT_EQ(systemwide_bridge_alive(), BridgeLiveness::Undetermined);
}

TEST_F(SystemwideBridgeAlive, AliveWhileTheOutputDeviceIs) {
    start_drift_bridge();
    rig.system().advance(200ms);
    EXPECT_EQ(systemwide_bridge_alive(), BridgeLiveness::Alive);
}

TEST_F(SystemwideBridgeAlive, DeadOnceAnUnsupportedRateLeftTheBridgeStoppedThoughTheDeviceLives) {
    start_drift_bridge();
    rig.system().change_rate_from_outside(rig.usb, 192000);
    rig.settle();
    wait_for_rate_rebuilds();
    EXPECT_EQ(systemwide_bridge_fault(), (BridgeFaultInfo{BridgeFaultKind::UnsupportedRate, 192000}));
    EXPECT_EQ(hal::read_value<std::uint32_t>(rig.usb, {hal::selector::alive}), 1U);
    EXPECT_EQ(systemwide_bridge_alive(), BridgeLiveness::Dead);
}

TEST_F(SystemwideBridgeAlive, DeadWhenTheOutputDeviceIsGoneOrCannotTell) {
    struct Case {
        std::string name;
        std::function<void(hal::sim::System&, hal::ObjectId usb)> act;
    };
    const Case cases[] = {
        {"unplugged", [](hal::sim::System& s, hal::ObjectId usb) { s.unplug(usb); }},
        {"liveness unreadable",
         [](hal::sim::System& s, hal::ObjectId usb) {
             s.inject(Fault::refuse_read(usb, hal::selector::alive, hal::status::unspecified));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        stop_systemwide();
        rig.system().clear_faults();
        if (!rig.system().find_device("usb")) rig.usb = rig.system().replug(rig.usb);
        start_drift_bridge();
        EXPECT_EQ(systemwide_bridge_alive(), BridgeLiveness::Alive);
        c.act(rig.system(), rig.usb);
        EXPECT_EQ(systemwide_bridge_alive(), BridgeLiveness::Dead);
    }
    rig.system().clear_faults();
}

TEST_F(SystemwideBridgeAlive, UndeterminedWhileTheAggregateBridgeIsSelected) {
    start_drift_bridge();
    record_unsupported_rate(192000);  // would be dead
    testing::ScopedEnv env("SONMERITH_SYSTEMWIDE_LEGACY", "true");
    EXPECT_EQ(systemwide_bridge_alive(), BridgeLiveness::Undetermined);

    // A running aggregate bridge is never judged either, even with its output gone.
    stop_systemwide();
    ASSERT_TRUE(effects.start_bridge({"usb", 0, 1}, std::nullopt, 5, true));
    rig.system().unplug(rig.usb);
    EXPECT_EQ(systemwide_bridge_alive(), BridgeLiveness::Undetermined);
}

// A holder that failed while holding the slot may have left the bridge half-changed.
TEST_F(SystemwideBridgeAlive, UndeterminedWhenTheSlotIsPoisoned) {
    DriftBridgeSlot slot;
    {
        auto guard = slot.lock_anyway();
        *guard = std::make_unique<DriftBridge>();
        (*guard)->output_device = rig.usb;
    }
    EXPECT_EQ(drift::slot_liveness(slot), BridgeLiveness::Alive) << "the same slot before the failure";
    try {
        auto guard = slot.lock_anyway();
        throw std::runtime_error("the holder fails");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(drift::slot_liveness(slot), BridgeLiveness::Undetermined);
}

class SystemwideBridgeAliveConcurrency : public LivenessRigTest {};

// The rate-rebuild thread holds the slot through its pause with both callbacks stopped: the
// probe, run by the watchdog under the executor's lock, answers at once instead of waiting,
// and the half-done rebuild is not judged.
TEST_F(SystemwideBridgeAliveConcurrency, UndeterminedWhileTheRateRebuildHoldsTheSlot) {
    start_drift_bridge();
    {
        auto hold = rig.system().hold_clock();
        rig.system().change_rate_from_outside(rig.usb, 192000);
        rig.system().flush_notifications();
        ASSERT_TRUE(rig.system().await_sleepers(1)) << "the rebuild thread waits for the device to settle";
        EXPECT_EQ(systemwide_bridge_alive(), BridgeLiveness::Alive);

        rig.system().advance(410ms);
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (drift_bridge_slot().try_lock() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();  // real time: the rebuild thread is on its way to the slot
        }
        ASSERT_TRUE(rig.system().await_sleepers(1)) << "paused with the slot held";
        EXPECT_EQ(systemwide_bridge_alive(), BridgeLiveness::Undetermined);
        rig.system().advance(100ms);
    }
    wait_for_rate_rebuilds();
    EXPECT_EQ(systemwide_bridge_alive(), BridgeLiveness::Dead);
}

}  // namespace
}  // namespace sonmerith::audio::test
