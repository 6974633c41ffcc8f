// Following a new rate of the output device: the engine rebuilt and the ring re-primed, a rate
// the virtual device cannot follow left as a fault with the callbacks stopped, and a profile
// that vanished meanwhile leaving the old engine in level-matched bypass.

#include "drift_bridge_fixture.hpp"

#include "drift/live_param_apply.hpp"
#include "sonmerith/core/diagnostic.hpp"
#include "sonmerith/engine/engine.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace sonmerith::audio::drift {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kDelay = 64;
constexpr float kGain = 0.5f;

class RateRebuild : public test::DriftBridgeRig {
protected:
    std::filesystem::path profile = test::write_delay_profile(dir, "room.sonmerith", kDelay, kGain, kDelay, kGain);
    std::vector<float> played = test::noise(8 * 48000, 9);

    // Leaves the bridge running with the same noise on both channels and one second of it already
    // played, so a rate change afterwards hits a ring in use.
    void start_playing() {
        ASSERT_TRUE(start(profile.string()));
        system->start_test_player({played, played});
        system->advance(1s);
    }
    // The pointer leaves with_bridge and is used outside it. A successful rebuild replaces the
    // engine, so fetch it again after a rate change instead of keeping the old one.
    SonmerithEngine* engine() {
        return with_bridge([](const drift::DriftBridge& b) { return b.engine(); });
    }
    // Counts matching lines, so a test can tell one rebuild from two or from none.
    std::size_t lines_containing(std::string_view text) {
        const auto all = lines.lines();
        return static_cast<std::size_t>(
            std::count_if(all.begin(), all.end(), [&](const std::string& l) { return l.find(text) != l.npos; }));
    }
};

TEST_F(RateRebuild, ANewStandardRateRebuildsTheEngineAndPrimesAgain) {
    start_playing();
    // Set before the rate changes, so the -600 read from the new engine can only come from values
    // carried over.
    ASSERT_TRUE(apply_live_param(LiveParam::OutputGain{-6.0f}));
    // Marks the first frame recorded after the change, so the search for silence below ignores the
    // earlier sound.
    const std::size_t before = system->recorded(usb, 0).size();

    change_output_rate(44100);
    EXPECT_EQ(system->nominal_rate(virtual_device), 44100.0);
    EXPECT_EQ(engine()->sample_rate(), 44100.0f);
    EXPECT_EQ(engine()->gain_centi_db(), -600);  // the remembered values came along
    EXPECT_EQ(with_bridge([](const drift::DriftBridge& b) { return b.rate; }), 44100.0);
    // The old engine is gone by now, not merely unused.
    EXPECT_EQ(bridge_engines_alive(), 1u);
    EXPECT_EQ(systemwide_engine_degraded(), std::nullopt);
    EXPECT_TRUE(test::has_line(lines, "[sonmerith drift] re-anchored for 44100 Hz (engine rebuilt)"));

    // The ring was emptied: after the restart the output is silent until 4096 frames are in.
    system->advance(1s);
    const auto out = system->recorded(usb, 0);
    std::size_t first_after_gap = before;
    std::size_t silent_run = 0, longest_silence = 0;
    for (std::size_t i = before; i < out.size(); ++i) {
        // Tracks the current run of exact zeros and remembers the end of the longest. If zeros
        // fill frames 100 to 4195, the run is 4096 long and first_after_gap ends at 4196.
        silent_run = out[i] == 0.0f ? silent_run + 1 : 0;
        if (silent_run > longest_silence) {
            longest_silence = silent_run;
            first_after_gap = i + 1;
        }
    }
    EXPECT_GE(longest_silence, 4096u);
    // Noise at 0.144 RMS, through the profile's 0.5 and the remembered −6 dB: about 0.036.
    EXPECT_NEAR(test::rms(std::span(out).subspan(first_after_gap + 2048, 22050)), 0.036, 0.004);
}

TEST_F(RateRebuild, ARateTheVirtualDeviceCannotFollowLeavesTheCallbacksStopped) {
    start_playing();
    change_output_rate(192000);

    ASSERT_TRUE(systemwide_bridge_fault());
    EXPECT_EQ(core::json_text(to_json(*systemwide_bridge_fault())), R"({"kind":"unsupported_rate","rate_hz":192000})");
    EXPECT_EQ(system->leftovers().running_io_procs, 0u);
    // Both callbacks remain registered though neither runs, and the bridge still counts as
    // running: the fault pauses it without tearing it down.
    EXPECT_EQ(system->leftovers().io_procs, 2u);
    EXPECT_TRUE(bridge_running());
    EXPECT_TRUE(test::has_line(lines,
                               "[sonmerith drift] rate→192000 Hz: Sonmerith Audio cannot run at this rate — IOProcs "
                               "left stopped; the executor reverts on its next poll"));

    const auto cycles = system->counters(usb).cycles;
    system->advance(200ms);
    // An unchanged cycle count over 200 ms shows that the device really stands still, beyond what
    // the bookkeeping says.
    EXPECT_EQ(system->counters(usb).cycles, cycles);
    drift::stop_bridge();
    EXPECT_EQ(system->leftovers().io_procs, 0u);
    EXPECT_EQ(system->default_output(), builtin);
}

TEST_F(RateRebuild, AVanishedProfilePausesCorrectionInMatchedBypass) {
    start_playing();
    SonmerithEngine* const old_engine = engine();
    // The file has to go before the rate changes, because the rebuild loads the profile again from
    // its path.
    std::filesystem::remove(profile);
    change_output_rate(44100);

    // The same pointer proves that the failed rebuild kept the old engine, which the degraded
    // state then reports.
    EXPECT_EQ(engine(), old_engine);
    EXPECT_EQ(systemwide_engine_degraded(), EngineDegradation::RateRebuildFailed);
    const auto error = core::AudioError::device("failed to load profile: " + profile.string());
    EXPECT_TRUE(test::has_line(
        lines, "[sonmerith drift] rate→44100 Hz: engine rebuild failed (" + core::debug_form(error) + ")"));
    EXPECT_TRUE(test::has_line(lines,
                               "[sonmerith drift] rate→44100 Hz: correction PAUSED — engine held in matched-dry bypass "
                               "at 48000 Hz until it rebuilds (turn Correction on)"));
    EXPECT_TRUE(test::has_line(
        lines, "[sonmerith drift] re-anchored for 44100 Hz (correction PAUSED — engine rebuild failed)"));

    // The sound passes uncorrected: no delay, no gain.
    const std::size_t from = system->recorded(usb, 0).size() + 44100;
    // Three seconds are 132300 frames at 44100 Hz, enough to skip the first second and still
    // compare a full one.
    system->advance(3s);
    const auto out = system->recorded(usb, 0);
    ASSERT_GE(out.size(), from + 44100);
    // Buffering shifts the output by an amount not known beforehand, so the lag is searched for
    // first. At that fixed lag the output must equal the input at gain 1, which the profile's gain
    // of 0.5 would break.
    const std::size_t lag = test::find_lag(out, played, 1.0f, from, 4410, 30000);
    EXPECT_LE(test::max_deviation(out, played, 1.0f, lag, from, from + 44100), 1e-6);

    // Turning bypass off retries: still missing, then back.
    EXPECT_FALSE(apply_live_param(LiveParam::Bypass{false}));
    // The same path is written again before the retry, which then succeeds at the device's current
    // 44100 Hz without another rate change.
    test::write_delay_profile(dir, "room.sonmerith", kDelay, kGain, kDelay, kGain);
    ASSERT_TRUE(apply_live_param(LiveParam::Bypass{false}));
    EXPECT_EQ(engine()->sample_rate(), 44100.0f);
    EXPECT_EQ(systemwide_engine_degraded(), std::nullopt);
    EXPECT_TRUE(test::has_line(lines, "[sonmerith drift] correction rebuilt at 44100 Hz"));
}

TEST_F(RateRebuild, ABridgeWithoutAnEngineOnlyReanchors) {
    ASSERT_TRUE(start(std::nullopt));
    change_output_rate(96000);
    EXPECT_EQ(system->nominal_rate(virtual_device), 96000.0);
    EXPECT_TRUE(test::has_line(lines, "[sonmerith drift] re-anchored for 96000 Hz (drift-only)"));
    // Without an engine there is nothing to rebuild, yet both callbacks must run again after the
    // new rate.
    EXPECT_EQ(system->leftovers().running_io_procs, 2u);
}

TEST_F(RateRebuild, NotificationsCloseTogetherStartOneRebuild) {
    ASSERT_TRUE(start(profile.string()));
    // The counter may hold starts from earlier work, so the checks below use the difference from
    // this value.
    const auto started = rate_rebuild_threads().started;
    {
        // Only this thread moves time, so the rebuild threads wake in step with it.
        auto hold = system->hold_clock();
        system->change_rate_from_outside(usb, 44100);
        system->flush_notifications();
        const auto first = system->time().now();
        ASSERT_TRUE(system->await_sleepers(1));
        step(100ms);
        // This comes 100 ms after the first change, within the 400 ms that a rebuild thread waits,
        // so no second thread starts. The rate is taken after the wait: the log names 88200 and
        // has no line for 44100.
        system->change_rate_from_outside(usb, 88200);
        system->flush_notifications();
        EXPECT_EQ(rate_rebuild_threads().started, started + 1);
        follow_rebuilds();

        // Steps to exactly 600 ms after the first notification, however long the rebuild took; had
        // it taken 400 ms, the step would be 200 ms.
        step(600ms - (system->time().now() - first));
        system->change_rate_from_outside(usb, 88200.5);  // a notification, but no real change
        system->flush_notifications();
        EXPECT_EQ(rate_rebuild_threads().started, started + 2);
        follow_rebuilds();
    }
    // Two threads started but one line was logged: the second found 88200.5 Hz too close to 88200
    // to act on.
    EXPECT_EQ(lines_containing("re-anchored"), 1u);
    EXPECT_TRUE(test::has_line(lines, "[sonmerith drift] re-anchored for 88200 Hz (engine rebuilt)"));
    // The flag must be clear again, or later rate changes would find a rebuild seemingly still
    // under way.
    EXPECT_FALSE(REBUILD_IN_FLIGHT.load());
}

TEST_F(RateRebuild, ARebuildAfterTheBridgeStoppedDoesNothing) {
    ASSERT_TRUE(start(std::nullopt));
    {
        // Holding the clock keeps the thread's wait from running out before the bridge is stopped.
        auto hold = system->hold_clock();
        system->change_rate_from_outside(usb, 44100);
        system->flush_notifications();
        ASSERT_TRUE(system->await_sleepers(1));
        drift::stop_bridge();  // while the rebuild thread still waits for its 400 ms
    }
    wait_for_rate_rebuilds();  // it wakes, finds no bridge and ends
    EXPECT_EQ(lines_containing("re-anchored"), 0u);
    // The output device changed to 44100 Hz, but with the bridge gone the virtual device keeps its
    // 48000.
    EXPECT_EQ(system->nominal_rate(virtual_device), 48000.0);
}

}  // namespace
}  // namespace sonmerith::audio::drift
