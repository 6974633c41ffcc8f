#include "sonmerith/audio/centering_loop.hpp"
#include "measure_rig.hpp"
#include "measurement/capture_duplex.hpp"
#include "sonmerith/audio/pink_noise.hpp"
#include "sonmerith/audio/session.hpp"
#include "sonmerith/testing/eventually.hpp"
#include "sonmerith/testing/thread_state.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace sonmerith::audio {
namespace {

using namespace std::chrono_literals;

class CenteringLoop : public test::MeasureRig {
protected:
    CenteringRoute route{"usb.mic", "usb.speakers", 0, test::kLeftSpeaker, test::kRightSpeaker};
    std::vector<float> ping = test::log_sweep(14400, 100, 22000);
    test::Received<core::CenteringCapture> captures;
    CenteringSink sink = [this](const core::CenteringCapture& c) { captures.add(c); };

    // With the clock held, moves it in steps of 1 ms while `going()` holds, each step only once
    // the loop's thread sleeps on the clock again. The clock gives a thread it wakes only a
    // moment to get back to sleep before it moves on; a loop slower than that on a busy machine
    // would find time gone on without it. Stepping, it falls behind by less than a step.
    template <typename Going>
    void step_while(Going going) {
        for (;;) {
            const bool seen =
                sonmerith::testing::eventually([&] { return !going() || system->await_sleepers(1, 1ms); });
            EXPECT_TRUE(seen) << "the loop's thread neither sleeps on the clock nor ends";
            if (!seen || !going()) return;
            system->advance(1ms);
        }
    }

    void run_loop_for(std::chrono::nanoseconds running) {
        const auto until = now() + running;
        step_while([&] { return now() < until; });
    }

    // With the clock held, starts the loop and lets `running` of simulated time pass.
    std::uint32_t start_and_run(std::chrono::nanoseconds running) {
        const auto handle = start_centering(route, test::wav_bytes(ping), sink);
        EXPECT_TRUE(handle) << debug_form(handle.error());
        if (handle) started_.push_back(handle->handle);
        run_loop_for(running);
        return handle ? handle->handle : 0;
    }

    // A case that failed half-way leaves no loop running into the next case (or delivering to
    // this one's recordings once they are gone). The clock is no longer held here: a loop left
    // sleeping on it moves it by itself.
    void TearDown() override {
        for (const std::uint32_t handle : started_) (void)stop_mic_meter(handle);
    }
    std::vector<std::uint32_t> started_;

    // Stops the loop from another thread and answers how much simulated time the stop took
    // (give or take a step of 1 ms). The clock, held by this thread, stays where it is until the
    // stopper has asked: the stop sets the loop's flag and then waits for the loop's thread, the
    // first thing in it that blocks, so once the stopper is seen blocked it has asked. Then the
    // clock steps while the loop's thread still sleeps on it: once that thread has ended, no step
    // is taken, however late the stopper comes back from its wait. No thread's scheduling adds
    // simulated time at either end.
    std::chrono::nanoseconds stop_while_advancing(std::uint32_t handle) {
        const auto asked = now();
        std::atomic<pid_t> stopper_id{0};
        std::atomic<bool> done{false};
        std::thread stopper([&] {
            stopper_id = sonmerith::testing::this_thread_id();
            EXPECT_TRUE(stop_mic_meter(handle));
            done = true;
        });
        EXPECT_TRUE(sonmerith::testing::eventually([&] {
            return done || (stopper_id != 0 && sonmerith::testing::thread_is_blocked(stopper_id));
        })) << "the stopper never reached the stop's wait";
        EXPECT_EQ(now(), asked);
        step_while([&] { return !done; });
        stopper.join();
        return now() - asked;
    }
};

TEST_F(CenteringLoop, DeliversAPingRecordingAboutEveryOnePointSevenSecondsUntilStopped) {
    auto hold = system->hold_clock();
    const auto started = now();
    const std::uint32_t handle = start_and_run(9s);
    const auto seen = captures.items();
    const auto times = captures.times();
    ASSERT_GE(seen.size(), 5u);
    EXPECT_LT(times[0] - started, 1.5s);
    for (std::size_t i = 1; i < times.size(); ++i) {
        EXPECT_GE(times[i] - times[i - 1], 1.7s) << i;
        EXPECT_LE(times[i] - times[i - 1], 1.8s) << i;
    }
    for (const core::CenteringCapture& c : seen) {
        EXPECT_EQ(c.capture.size(), 67200u);
        EXPECT_EQ(c.separation_samples, 21600u);
        EXPECT_EQ(c.sr, 48000u);
        // The left ping through the left path, the right ping through the right one.
        const std::size_t left_at = kCenteringLeadFrames + test::kLeftDelay + test::kMicFrames;
        const std::size_t right_at = kCenteringLeadFrames + 21600 + test::kRightDelay + test::kMicFrames;
        EXPECT_EQ(c.capture[left_at - 1], 0.0f);
        EXPECT_FLOAT_EQ(c.capture[left_at + 500], test::kLeftGain * kSweepPlaybackGain * ping[500]);
        EXPECT_EQ(c.capture[right_at - 1], 0.0f);
        EXPECT_FLOAT_EQ(c.capture[right_at + 500], test::kRightGain * kSweepPlaybackGain * ping[500]);
    }

    stop_while_advancing(handle);
    const std::size_t delivered = captures.size();
    system->advance(5s);
    EXPECT_EQ(captures.size(), delivered);
    EXPECT_EQ(live_units(), 0);
    EXPECT_EQ(stop_mic_meter(handle).error(),
              core::AudioError::device_not_found("playback handle " + std::to_string(handle)));
}

TEST_F(CenteringLoop, AStopInTheMiddleOfAPingStillDeliversTheShorterRecording) {
    auto hold = system->hold_clock();
    const std::uint32_t handle = start_and_run(700ms);
    EXPECT_EQ(captures.size(), 0u);
    EXPECT_LE(stop_while_advancing(handle), 80ms);
    const auto seen = captures.items();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_LT(seen[0].capture.size(), 67200u);
    EXPECT_GT(seen[0].capture.size(), 24000u);
    EXPECT_EQ(seen[0].separation_samples, 21600u);
    system->advance(3s);
    EXPECT_EQ(captures.size(), 1u);
    EXPECT_EQ(live_units(), 0);
}

TEST_F(CenteringLoop, AnUnpluggedInputIsRetriedUntilItComesBack) {
    system->unplug(mic_);
    auto hold = system->hold_clock();
    const std::uint32_t handle = start_and_run(3s);
    EXPECT_EQ(captures.size(), 0u);
    system->replug(mic_);
    run_loop_for(3s);
    EXPECT_GE(captures.size(), 1u);
    stop_while_advancing(handle);
    EXPECT_EQ(live_units(), 0);
}

TEST_F(CenteringLoop, AStopWhileRetryingEndsTheLoopWithinSixHundredMilliseconds) {
    system->unplug(mic_);
    auto hold = system->hold_clock();
    const std::uint32_t handle = start_and_run(2s + 20ms);
    EXPECT_LE(stop_while_advancing(handle), 630ms);
    EXPECT_EQ(captures.size(), 0u);
}

TEST_F(CenteringLoop, ASweepThatIsNotAWavFileStartsNothingAndSpendsNoHandle) {
    const std::vector<std::uint8_t> nonsense{'R', 'I', 'F', 'F'};
    const auto before = play_pink_noise("usb.speakers", 0, 1);
    ASSERT_TRUE(before);
    const auto centering = start_centering(route, nonsense, sink);
    ASSERT_FALSE(centering);
    EXPECT_EQ(centering.error(),
              core::AudioError::device("decode centering sweep: " + core::read_wav(nonsense).error().message()));
    const auto after = play_pink_noise("usb.speakers", 0, 1);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->handle, before->handle + 1);
    EXPECT_TRUE(stop_mic_meter(before->handle));
    EXPECT_TRUE(stop_mic_meter(after->handle));
}

// The flag is set at 475 ms by a callback of another device, which runs in step with the
// clock: the moment is the audio system's own, whatever a thread's scheduling.
struct FlagAt {
    std::atomic<bool> stop{false};
    std::uint64_t at_ns = 0;

    static hal::Status io(hal::ObjectId, const hal::TimeStamp& now, hal::ConstBufferList, const hal::TimeStamp&,
                          hal::BufferList, const hal::TimeStamp&, void* client) {
        auto* self = static_cast<FlagAt*>(client);
        if (now.host_time >= self->at_ns) self->stop = true;
        return hal::status::ok;
    }
};

TEST_F(CenteringLoop, OneRecordingEndedEarlyByItsFlagIsStillARecording) {
    auto hold = system->hold_clock();
    const auto started = now();
    FlagAt flag;
    flag.at_ns = static_cast<std::uint64_t>((started + 475ms).count());
    hal::IoProcId proc = 0;
    ASSERT_EQ(hal::create_io_proc(builtin_, FlagAt::io, &flag, proc), hal::status::ok);
    ASSERT_EQ(hal::start_io_proc(builtin_, proc), hal::status::ok);
    const auto shared_ping = std::make_shared<const std::vector<float>>(ping);
    const auto capture = run_one_centering(route, shared_ping, flag.stop);
    EXPECT_EQ(hal::stop_io_proc(builtin_, proc), hal::status::ok);
    EXPECT_EQ(hal::destroy_io_proc(builtin_, proc), hal::status::ok);
    ASSERT_TRUE(capture) << debug_form(capture.error());
    EXPECT_EQ(now() - started, 500ms);
    EXPECT_EQ(capture->separation_samples, 21600u);
    EXPECT_NEAR(static_cast<double>(capture->capture.size()), 0.5 * 48000, 512.0);
}

}  // namespace
}  // namespace sonmerith::audio
