// The aggregate bridge follows a change of its output's rate: one rebuild thread per burst of
// notifications, 400 ms later, on the manual clock.

#include "aggregate_bridge_fixture.hpp"
#include "bridge/bridge_health_writers.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace sonmerith::audio::test {
namespace {

class AggregateBridgeRebuild : public AggregateBridgeRig {
protected:
    // Written for 44.1 kHz: after a move there the filter is used as written, a pure delay at
    // gain 0.5, and the bypass is 1.5 dB below the dry signal.
    std::string profile = write_profile("delay.sonmerith", {{{7, 0.5f}, {7, 0.5f}}}, 6.0f, 4.5f, 44100);
    std::vector<float> played = noise_with_plain_onset(kThreeSecondsPlayed, 21, 0.25f);

    void SetUp() override {
        AggregateBridgeRig::SetUp();
        ASSERT_TRUE(start("usb", 0, 1, profile));
        system->start_test_player({played, played});
    }

    // The rate moves from outside; the listener's notification has been handled on return.
    void change_rate(double rate) {
        system->change_rate_from_outside(usb, rate);
        system->flush_notifications();
    }

    // Moves the rate and lets the pending rebuild run: true once it wrote `line`. The caller
    // holds the clock.
    bool rate_change_followed_by(double rate, std::string_view line) {
        change_rate(rate);
        if (!system->await_sleepers(1)) return false;
        system->advance(401ms);
        return lines.wait_for(line);
    }

    // After a rebuild that could not replace the engine: the old one plays on in bypass, 1.5 dB
    // below the dry signal, and the degradation says so.
    void expect_paused_at_44100() {
        ASSERT_TRUE(rate_change_followed_by(
            44100,
            "[sonmerith systemwide] rate→44100 Hz: profile reload failed; correction PAUSED — previous engine "
            "held in matched-dry bypass at 48000 Hz until it rebuilds (turn Correction on)"));
        EXPECT_EQ(systemwide_engine_degraded(), EngineDegradation::RateRebuildFailed);
        system->advance(300ms);
        EXPECT_NEAR(recent_gain(), std::pow(10.0, -1.5 / 20.0), 0.01);
    }

    // Level of the last 0.2 s on the output against the level played.
    double recent_gain() {
        const auto heard = system->recorded(usb, 0);
        const std::size_t window = 8820;
        return rms(heard.data() + heard.size() - window, window) / rms(played.data(), played.size());
    }

    std::size_t lines_containing(std::string_view text) {
        const auto all = lines.lines();
        return static_cast<std::size_t>(
            std::count_if(all.begin(), all.end(), [&](const std::string& l) { return l.find(text) != l.npos; }));
    }
};

TEST_F(AggregateBridgeRebuild, RebuildsTheEngineFourHundredMillisecondsAfterARateChange) {
    ASSERT_TRUE(aggregate::apply_live_param(LiveParam::OutputGain{-6.0f}));
    {
        auto hold = system->hold_clock();
        system->advance(100ms);
        change_rate(44100);
        EXPECT_EQ(OwnedRebuildThreads::started(), 1u);
        ASSERT_TRUE(system->await_sleepers(1));
        system->advance(399ms);
        EXPECT_EQ(lines_containing("rebuilt"), 0u);
        system->advance(2ms);
        EXPECT_TRUE(lines.wait_for("[sonmerith systemwide] rebuilt engine for 44100 Hz"));
        system->advance(500ms);
    }
    EXPECT_EQ(systemwide_engine_degraded(), std::nullopt);
    EXPECT_EQ(systemwide_bypass_trim_max_db(), 1.5);
    // Corrected again, with the output gain given before the rebuild.
    EXPECT_NEAR(recent_gain(), 0.5 * std::pow(10.0, -6.0 / 20.0), 0.01);
}

TEST_F(AggregateBridgeRebuild, NotificationsDuringTheWaitStartNoFurtherThread) {
    auto hold = system->hold_clock();
    change_rate(44100);
    ASSERT_TRUE(system->await_sleepers(1));
    system->advance(100ms);
    change_rate(48000);
    system->advance(100ms);
    change_rate(44100);
    EXPECT_EQ(OwnedRebuildThreads::started(), 1u);
    system->advance(201ms);
    EXPECT_TRUE(lines.wait_for("[sonmerith systemwide] rebuilt engine for 44100 Hz"));

    // Once the wait is over, the next change is followed by a thread of its own.
    EXPECT_TRUE(rate_change_followed_by(48000, "[sonmerith systemwide] rebuilt engine for 48000 Hz"));
    EXPECT_EQ(OwnedRebuildThreads::started(), 2u);
    EXPECT_EQ(lines_containing("rebuilt engine"), 2u);
}

TEST_F(AggregateBridgeRebuild, AThreadThatCannotStartLeavesTheNextChangeFollowed) {
    auto hold = system->hold_clock();
    OwnedRebuildThreads::refuse_starts(true);
    change_rate(44100);
    EXPECT_EQ(OwnedRebuildThreads::started(), 1u);
    EXPECT_FALSE(aggregate::REBUILD_IN_FLIGHT.load());

    OwnedRebuildThreads::refuse_starts(false);
    change_rate(48000);
    EXPECT_TRUE(rate_change_followed_by(44100, "[sonmerith systemwide] rebuilt engine for 44100 Hz"));
    EXPECT_EQ(OwnedRebuildThreads::started(), 2u);
}

TEST_F(AggregateBridgeRebuild, AFailedRebuildHoldsTheOldEngineInBypassUntilBypassIsTurnedOff) {
    const std::filesystem::path aside = profile + ".aside";
    std::filesystem::rename(profile, aside);
    auto hold = system->hold_clock();
    expect_paused_at_44100();

    // Turning bypass on changes nothing more; turning it off tries to rebuild.
    EXPECT_TRUE(aggregate::apply_live_param(LiveParam::Bypass{true}));
    EXPECT_EQ(
        aggregate::apply_live_param(LiveParam::Bypass{false}),
        std::unexpected(core::AudioError::device("correction could not rebuild at 44100 Hz (profile failed to load)")));
    EXPECT_EQ(systemwide_engine_degraded(), EngineDegradation::RateRebuildFailed);

    std::filesystem::rename(aside, profile);
    EXPECT_TRUE(aggregate::apply_live_param(LiveParam::Bypass{false}));
    EXPECT_EQ(lines.count("[sonmerith systemwide] correction rebuilt at 44100 Hz"), 1u);
    EXPECT_EQ(systemwide_engine_degraded(), std::nullopt);
    system->advance(300ms);
    EXPECT_NEAR(recent_gain(), 0.5, 0.01);
}

// When the callback cannot be stopped, its engine is not replaced under it: the old one is
// held in bypass as after a failed rebuild.
TEST_F(AggregateBridgeRebuild, ACallbackThatCannotBeStoppedKeepsItsEngine) {
    system->inject(hal::sim::Fault::fail_nth(hal::sim::Call::stop_io_proc, 1, hal::status::illegal_operation,
                                             system->leftovers().aggregates.front()));
    auto hold = system->hold_clock();
    expect_paused_at_44100();
}

// Turning bypass off rebuilds only with the callback stopped; when it cannot be stopped the old
// engine plays on in bypass and the failure is reported.
TEST_F(AggregateBridgeRebuild, ABypassRebuildNeedsTheCallbackStopped) {
    const std::filesystem::path aside = profile + ".aside";
    std::filesystem::rename(profile, aside);
    auto hold = system->hold_clock();
    expect_paused_at_44100();
    std::filesystem::rename(aside, profile);

    system->inject(hal::sim::Fault::fail_nth(hal::sim::Call::stop_io_proc, 1, hal::status::illegal_operation,
                                             system->leftovers().aggregates.front()));
    EXPECT_EQ(aggregate::apply_live_param(LiveParam::Bypass{false}),
              std::unexpected(core::AudioError::device("AudioDeviceStop failed (OSStatus 1852797029)")));
    EXPECT_EQ(systemwide_engine_degraded(), EngineDegradation::RateRebuildFailed);
    system->advance(300ms);
    EXPECT_NEAR(recent_gain(), std::pow(10.0, -1.5 / 20.0), 0.01);
}

TEST_F(AggregateBridgeRebuild, ANotificationWithoutARateChangeRebuildsNothing) {
    {
        auto hold = system->hold_clock();
        EXPECT_EQ(aggregate::rate_listener(hal::no_object, {}, nullptr), hal::status::ok);
        ASSERT_TRUE(system->await_sleepers(1));
        system->advance(401ms);
    }
    OwnedRebuildThreads::join_all();
    EXPECT_EQ(lines_containing("rebuil"), 0u);
    EXPECT_FALSE(aggregate::REBUILD_IN_FLIGHT.load());
}

class AggregateBridgeRebuildPassthrough : public AggregateBridgeRig {};

TEST_F(AggregateBridgeRebuildPassthrough, ABridgeWithoutEngineNeverRebuilds) {
    ASSERT_TRUE(start("usb", 0, 1, std::nullopt));
    system->change_rate_from_outside(usb, 44100);
    system->flush_notifications();
    EXPECT_EQ(OwnedRebuildThreads::started(), 0u);
    // Even when asked directly.
    aggregate::rebuild_for_current_rate();
    for (const auto& line : lines.lines()) EXPECT_EQ(line.find("rebuil"), std::string::npos) << line;

    // Nothing to rebuild from when bypass is turned off after a failed rebuild.
    set_engine_degradation(EngineDegradation::RateRebuildFailed);
    EXPECT_EQ(
        aggregate::apply_live_param(LiveParam::Bypass{false}),
        std::unexpected(core::AudioError::device("no correction profile is loaded — re-engage systemwide to rebuild")));
}

}  // namespace
}  // namespace sonmerith::audio::test
