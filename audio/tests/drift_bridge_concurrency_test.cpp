// The drift bridge on the simulated system's real-time clock, where the device callbacks run
// on their own IO threads: control values, hot swaps, rate changes and the diagnostics printer
// meet the running callbacks (run under ThreadSanitizer).

#include "drift_bridge_fixture.hpp"
#include "sonmerith/testing/eventually.hpp"
#include "sonmerith/testing/scoped_env.hpp"

#include "drift/hot_swap.hpp"
#include "drift/live_param_apply.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace sonmerith::audio::drift {
namespace {

using namespace std::chrono_literals;

class DriftBridgeConcurrency : public test::DriftBridgeRig {
protected:
    DriftBridgeConcurrency() : test::DriftBridgeRig(hal::sim::ClockMode::real_time) {}

    std::filesystem::path profile_a = test::write_delay_profile(dir, "a.sonmerith", 10, 0.5f, 20, 0.5f);
    std::filesystem::path profile_b = test::write_delay_profile(dir, "b.sonmerith", 30, -0.5f, 40, -0.5f);

    void play() { system->start_test_player({test::noise(10 * 48000, 1), test::noise(10 * 48000, 2)}); }

    // Runs `body` on its own thread until the returned stopper is called.
    static std::jthread repeat(std::function<void(int)> body) {
        return std::jthread([body = std::move(body)](std::stop_token stop) {
            for (int i = 0; !stop.stop_requested(); ++i) body(i);
        });
    }

    std::uint64_t output_cycles() { return system->counters(usb).cycles; }

    bool bridge_runs_at(double rate) {
        auto slot = drift_bridge_slot().lock_anyway();
        return *slot != nullptr && (*slot)->rate == rate;
    }
};

TEST_F(DriftBridgeConcurrency, LiveValuesAndHotSwapsMeetTheRunningCallbacks) {
    ASSERT_TRUE(start(profile_a.string()));
    play();
    // The count starts once the callbacks have been running for a while.
    ASSERT_TRUE(sonmerith::testing::eventually([&] { return output_cycles() >= 20; }));
    test::callback_allocations = 0;
    {
        std::atomic<int> applied{0};
        std::atomic<int> swapped{0};
        auto values = repeat([&applied](int i) {
            (void)apply_live_param(LiveParam::OutputGain{static_cast<float>(-(i % 12))});
            (void)apply_live_param(LiveParam::Mono{i % 2 == 0});
            (void)apply_live_param(LiveParam::Intensity{i % 10 + 1});
            applied.fetch_add(1);
            std::this_thread::sleep_for(1ms);
        });
        auto swaps = repeat([this, &swapped](int i) {
            EXPECT_TRUE(drift::swap_profile((i % 2 == 0 ? profile_b : profile_a).string(), 5));
            swapped.fetch_add(1);
        });
        // As many values and swaps meet as many callbacks however fast this machine runs them.
        const auto from = output_cycles();
        EXPECT_TRUE(sonmerith::testing::eventually([&] {
            return applied >= 100 && swapped >= 3 && output_cycles() >= from + 20;
        })) << applied
            << " values and " << swapped << " swaps over " << output_cycles() - from << " cycles";
    }
    drift::stop_bridge();
    EXPECT_EQ(test::callback_allocations.load(), 0u);
    EXPECT_EQ(bridge_engines_alive(), 0u);
    EXPECT_EQ(system->default_output(), builtin);
}

TEST_F(DriftBridgeConcurrency, RateChangesMeetControlValuesAndStop) {
    ASSERT_TRUE(start(profile_a.string()));
    play();
    {
        auto values = repeat([](int i) {
            (void)apply_live_param(LiveParam::Dim{i % 2 == 0});
            std::this_thread::sleep_for(2ms);
        });
        for (const double rate : {44100.0, 48000.0, 96000.0, 44100.0}) {
            system->change_rate_from_outside(usb, rate);
            // Each change meets the values on their way: the bridge is rebuilt at its rate.
            EXPECT_TRUE(sonmerith::testing::eventually([&] { return bridge_runs_at(rate); })) << rate;
        }
        system->flush_notifications();
        wait_for_rate_rebuilds();
    }
    EXPECT_EQ(with_bridge([](const drift::DriftBridge& b) { return b.rate; }), 44100.0);
    EXPECT_EQ(system->leftovers().running_io_procs, 2u);
    drift::stop_bridge();
    EXPECT_EQ(system->leftovers().io_procs, 0u);
    EXPECT_EQ(bridge_engines_alive(), 0u);
}

TEST_F(DriftBridgeConcurrency, ThePrinterReadsWhatTheCallbacksCount) {
    sonmerith::testing::ScopedEnv debug("SONMERITH_DRIFT_DEBUG", "1");
    ASSERT_TRUE(start(std::nullopt));
    play();
    auto ring = with_bridge([](const drift::DriftBridge& b) { return b.consumer->ring; });
    test::CapturedLines printed;
    diag_spawn_printer(ring, printed.sink(), 5ms);
    ASSERT_TRUE(printed.await_lines(4)) << "the printer printed " << printed.lines().size() << " lines";
    drift::stop_bridge();
    const auto after_stop = printed.lines().size();
    // Every printer holds the ring until it ends: once ours is the last hold, they have all
    // ended, and the record is final.
    EXPECT_TRUE(sonmerith::testing::eventually([&] { return ring.use_count() == 1; }))
        << "a printer still runs; the ring has " << ring.use_count() << " holders";

    EXPECT_EQ(printed.lines().size(), after_stop);  // the printer ended with the bridge
    EXPECT_EQ(printed.lines().at(0).rfind("[diag] cb=", 0), 0u);
    EXPECT_EQ(printed.lines().at(1).rfind("[diag/in] in_cb=", 0), 0u);
}

}  // namespace
}  // namespace sonmerith::audio::drift
