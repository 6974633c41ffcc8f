/*
 * Runs duplex captures on simulated devices and compares the samples the output received with the
 * scheduled segments, each a sample buffer, a start frame and an output channel. The stop flag
 * stays false here, so a run ends at its frame limit or with an error, and a failed run must leave
 * no unit open.
 */
#include "measurement/capture_duplex.hpp"
#include "measure_rig.hpp"

#include <gtest/gtest.h>

namespace sonmerith::audio {
namespace {

class CaptureDuplex : public test::MeasureRig {
protected:
    // A flat level lets each recorded sample tell which segment it came from.
    static std::shared_ptr<const std::vector<float>> constant(std::size_t frames, float value) {
        return std::make_shared<const std::vector<float>>(frames, value);
    }
    std::atomic<bool> stop{false};
};

TEST_F(CaptureDuplex, LaterSegmentsOverrideEarlierOnesOnTheirChannel) {
    // On the left the segments cover frames 100 to 1099 and 600 to 1599; from 600 the later one
    // replaces the earlier instead of adding to it. The right one covers 200 to 499.
    const auto recording =
        run_duplex({"usb.mic", 0}, {"usb.speakers", 0, 1},
                   {{constant(1000, 1.0f), 100, 0}, {constant(1000, 0.5f), 600, 0}, {constant(300, -1.0f), 200, 1}},
                   4800, stop, {});
    ASSERT_TRUE(recording) << debug_form(recording.error());
    EXPECT_EQ(recording->size(), 4800u);
    const auto left = system->recorded(speakers_, 0);
    const auto right = system->recorded(speakers_, 1);
    const auto level = [](float v) { return kSweepPlaybackGain * v; };
    EXPECT_EQ(left[99], 0.0f);
    EXPECT_EQ(left[100], level(1.0f));
    EXPECT_EQ(left[599], level(1.0f));
    EXPECT_EQ(left[600], level(0.5f));
    EXPECT_EQ(left[1599], level(0.5f));
    EXPECT_EQ(left[1600], 0.0f);
    EXPECT_EQ(right[199], 0.0f);
    EXPECT_EQ(right[200], level(-1.0f));
    EXPECT_EQ(right[499], level(-1.0f));
    EXPECT_EQ(right[500], 0.0f);
}

TEST_F(CaptureDuplex, AnOversizedRenderRequestIsSilentBeyondTheScratchBuffers) {
    auto big = test::sim_device("big.out", "Big Buffers", {}, {2});
    big.frames = hal::sim::FramesPerCallback::fixed(20000);
    const hal::ObjectId device = add(big);
    const auto recording =
        run_duplex({"usb.mic", 0}, {"big.out", 0, 1}, {{constant(8000, 1.0f), 16000, 0}}, 48000, stop, {});
    ASSERT_TRUE(recording) << debug_form(recording.error());
    const auto left = system->recorded(device, 0);
    ASSERT_GE(left.size(), 40000u);
    const float level = kSweepPlaybackGain;
    // The first callback spans frames 0 to 19999 but sounds only below kRenderScratchFrames. The
    // rest is lost, not delayed: the second callback resumes at 20000 and the segment still ends
    // at 24000.
    for (std::size_t f = 0; f < 40000; ++f) {
        const bool sounding = (f >= 16000 && f < kRenderScratchFrames) || (f >= 20000 && f < 24000);
        ASSERT_EQ(left[f], sounding ? level : 0.0f) << "frame " << f;
    }
}

TEST_F(CaptureDuplex, FailuresAfterTheInputOpenedLeaveNothingOpen) {
    const auto recording =
        run_duplex({"usb.mic", 0}, {"usb.speakers", 0, 9}, {{constant(10, 1.0f), 0, 0}}, 4800, stop, {});
    ASSERT_FALSE(recording);
    EXPECT_EQ(recording.error(),
              core::AudioError::device("output channel out of range: ch_l=0 ch_r=9 but device has 4 outputs"));
    EXPECT_EQ(live_units(), 0);

    // The second unit start is the output's, so the input is already running when this fails and
    // has to be stopped too.
    system->inject(hal::sim::Fault::fail_nth(hal::sim::Call::unit_start, 2, hal::status::unspecified));
    const auto unstarted =
        run_duplex({"usb.mic", 0}, {"usb.speakers", 0, 1}, {{constant(10, 1.0f), 0, 0}}, 4800, stop, {});
    ASSERT_FALSE(unstarted);
    EXPECT_EQ(unstarted.error(), core::AudioError::device("start output unit: OSStatus 'what'"));
    EXPECT_EQ(live_units(), 0);
    EXPECT_FALSE(system->is_running(mic_));
}

}  // namespace
}  // namespace sonmerith::audio
