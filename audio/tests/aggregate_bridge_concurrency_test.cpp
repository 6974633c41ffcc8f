// The aggregate bridge on the real-time clock: its callback runs on the device's IO thread while
// control threads change live values, the rate moves (rebuild threads replace the engine) and
// bridges start and stop. Run under ThreadSanitizer.

#include "aggregate_bridge_fixture.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace sonmerith::audio::test {
namespace {

class AggregateBridgeConcurrency : public AggregateBridgeRig {
protected:
    AggregateBridgeConcurrency() : AggregateBridgeRig(hal::sim::ClockMode::real_time) {}

    std::string profile = write_profile("delay.sonmerith", {{{7, 0.5f}, {7, 0.5f}}, {{3, 0.25f}, {3, 0.25f}}});

    // Cycles through every kind of live value until told to stop; answers how many were taken.
    std::thread live_value_thread(std::atomic<bool>& stop, std::atomic<int>& accepted) {
        return std::thread([stopping = &stop, taken = &accepted] {
            const std::vector<LiveParam> values{
                LiveParam::Intensity{2}, LiveParam::OutputGain{-3.0f}, LiveParam::Mono{true},
                LiveParam::Dim{true},    LiveParam::DimAmountDb{-30},  LiveParam::BypassTrimDb{1.0},
                LiveParam::Mute{false},  LiveParam::Bypass{true},      LiveParam::Bypass{false},
                LiveParam::Intensity{1}, LiveParam::Mono{false},       LiveParam::Dim{false}};
            for (std::size_t i = 0; !stopping->load(); ++i) {
                if (aggregate::apply_live_param(values[i % values.size()])) taken->fetch_add(1);
                std::this_thread::sleep_for(1ms);
            }
        });
    }
};

TEST_F(AggregateBridgeConcurrency, LiveValuesAndRebuildsWhileTheCallbackRuns) {
    ASSERT_TRUE(start("usb", 0, 1, profile));
    system->start_test_player(
        {noise_with_plain_onset(4 * 48000, 31, 0.25f), noise_with_plain_onset(4 * 48000, 32, 0.25f)});
    std::atomic<bool> stop{false};
    std::atomic<int> accepted{0};
    std::thread live = live_value_thread(stop, accepted);

    system->change_rate_from_outside(usb, 44100);
    EXPECT_TRUE(lines.wait_for("[sonmerith systemwide] rebuilt engine for 44100 Hz"));
    system->change_rate_from_outside(usb, 48000);
    EXPECT_TRUE(lines.wait_for("[sonmerith systemwide] rebuilt engine for 48000 Hz"));

    aggregate::stop_bridge();
    stop.store(true);
    live.join();
    EXPECT_GT(accepted.load(), 0);
    const auto heard = system->recorded(usb, 0);
    EXPECT_LT(onset(heard), heard.size());
}

TEST_F(AggregateBridgeConcurrency, StartsAndStopsRaceWithLiveValuesAndRateChanges) {
    std::atomic<bool> stop{false};
    std::atomic<int> accepted{0};
    std::thread live = live_value_thread(stop, accepted);
    std::atomic<int> started{0};
    std::atomic<int> starters_done{0};
    std::vector<std::thread> starters;
    for (int t = 0; t < 2; ++t) {
        starters.emplace_back([&] {
            for (int i = 0; i < 10; ++i) {
                if (aggregate::start_bridge("usb", 0, 1, profile, 3, true, lines.sink())) started.fetch_add(1);
                std::this_thread::sleep_for(20ms);
                aggregate::stop_bridge();
            }
            starters_done.fetch_add(1);
        });
    }
    // The rate keeps changing for as long as the starters run, however the threads are scheduled.
    for (int change = 0; change < 6 || starters_done < 2; ++change) {
        system->change_rate_from_outside(usb, change % 2 == 0 ? 44100.0 : 48000.0);
        std::this_thread::sleep_for(30ms);
    }
    for (auto& thread : starters) thread.join();
    stop.store(true);
    live.join();

    EXPECT_GT(started.load(), 0);
    EXPECT_EQ(system->leftovers().aggregates.size(), 0u);
    EXPECT_EQ(system->leftovers().io_procs, 0u);
    EXPECT_EQ(system->leftovers().listeners, 0u);
    EXPECT_EQ(system->default_output(), builtin);
}

}  // namespace
}  // namespace sonmerith::audio::test
