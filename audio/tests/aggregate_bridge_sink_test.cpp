// A log sink that throws never takes the aggregate bridge down: neither its device callback
// (the geometry line of the first cycle) nor its rate-rebuild thread (the rebuilt line) lets
// the exception out, and the sound goes on.

#include "aggregate_bridge_fixture.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace sonmerith::audio::test {
namespace {

class AggregateBridgeThrowingSink : public AggregateBridgeRig {
protected:
    std::vector<float> played = noise_with_plain_onset(kThreeSecondsPlayed, 33, 0.25f);

    // Level of the last 0.2 s on the output against the level played.
    double recent_gain() {
        const auto heard = system->recorded(usb, 0);
        const std::size_t window = 8820;
        return rms(heard.data() + heard.size() - window, window) / rms(played.data(), played.size());
    }
};

TEST_F(AggregateBridgeThrowingSink, TheCallbackSwallowsWhatTheSinkThrowsAndPlaysOn) {
    ASSERT_TRUE(aggregate::start_bridge("usb", 0, 1, std::nullopt, 1, true, lines.throwing_sink()));
    system->start_test_player({played, played});
    system->advance(500ms);

    const auto written = lines.lines();
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].rfind("[sonmerith systemwide] IOProc geometry: ", 0), 0u) << written[0];
    EXPECT_NEAR(recent_gain(), 1.0, 0.01) << "the sound passes through after the sink threw";
}

TEST_F(AggregateBridgeThrowingSink, TheRebuildThreadSwallowsWhatTheSinkThrowsAndFinishesTheRebuild) {
    // A pure delay at gain 0.5 once at 44.1 kHz, the rate it is written for.
    const std::string profile = write_profile("delay.sonmerith", {{{7, 0.5f}, {7, 0.5f}}}, 6.0f, 4.5f, 44100);
    ASSERT_TRUE(aggregate::start_bridge("usb", 0, 1, profile, 1, true, lines.throwing_sink()));
    system->start_test_player({played, played});
    {
        auto hold = system->hold_clock();
        system->advance(100ms);
        system->change_rate_from_outside(usb, 44100);
        system->flush_notifications();
        ASSERT_TRUE(system->await_sleepers(1));
        system->advance(401ms);
        ASSERT_TRUE(lines.wait_for("[sonmerith systemwide] rebuilt engine for 44100 Hz"));
        OwnedRebuildThreads::join_all();  // the thread ended normally, not by an escaped throw
        system->advance(500ms);
    }
    EXPECT_EQ(systemwide_engine_degraded(), std::nullopt);
    EXPECT_EQ(systemwide_bypass_trim_max_db(), 1.5);
    EXPECT_NEAR(recent_gain(), 0.5, 0.01);
    // The slot was released normally: the bridge still takes live values.
    EXPECT_TRUE(aggregate::apply_live_param(LiveParam::OutputGain{-6.0f}));
}

}  // namespace
}  // namespace sonmerith::audio::test
