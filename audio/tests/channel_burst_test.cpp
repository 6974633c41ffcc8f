/*
 * Plays pink-noise bursts through the simulated USB speakers and checks what was recorded on the
 * device's outputs. The first test runs a burst for either side of the speaker pair, then compares
 * the recording with a noise generator seeded to match. The second makes the burst fail, first on
 * its arguments and then while the unit is being set up, and checks that no unit stays open.
 */
#include "sonmerith/audio/channel_burst.hpp"
#include "measure_rig.hpp"
#include "sonmerith/audio/pink_noise.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace sonmerith::audio {
namespace {

class ChannelBurst : public test::MeasureRig {
protected:
    static std::size_t sounding_frames(const std::vector<float>& played) {
        return static_cast<std::size_t>(std::count_if(played.begin(), played.end(), [](float s) { return s != 0.0f; }));
    }
};

TEST_F(ChannelBurst, SoundsOnlyTheChosenSpeakerOfThePairForOneAndAHalfSeconds) {
    struct Case {
        std::uint8_t channel;
        std::uint16_t sounding;
    };
    for (const Case c : {Case{1, test::kRightSpeaker}, Case{0, test::kLeftSpeaker}}) {
        // Without this the second pass would still find the first burst on the right speaker,
        // where it expects silence.
        system->clear_recordings();
        const auto before = now();
        // Taking a pair here fixes the position in the seed sequence, so the burst's own seed can
        // be worked out below.
        const std::uint64_t seed = next_seed_pair().first;
        ASSERT_TRUE(play_channel_burst("usb.speakers", c.channel, test::kLeftSpeaker, test::kRightSpeaker));
        EXPECT_GE(now() - before, kBurstLength);
        EXPECT_LT(now() - before, kBurstLength + std::chrono::milliseconds(20));
        EXPECT_EQ(live_units(), 0);
        EXPECT_EQ(system->nominal_rate(speakers_), 48000);

        const auto played = system->recorded(speakers_, c.sounding);
        // 1.5 seconds at 48000 Hz is 72000 frames.
        EXPECT_NEAR(static_cast<double>(sounding_frames(played)), 72000.0, 512.0);
        // The burst took the seed pair after the one this test took.
        PinkNoiseGenerator noise(seed + 2 * 0x9E3779B97F4A7C15ull);
        // Exact equality over the whole recording leaves no room for leading silence, a fade or a
        // gain change.
        std::vector<float> expected(played.size());
        for (float& s : expected) s = noise.next();
        EXPECT_EQ(played, expected);
        for (std::uint16_t channel = 0; channel < 4; ++channel) {
            if (channel == c.sounding) continue;
            EXPECT_EQ(sounding_frames(system->recorded(speakers_, channel)), 0u) << "channel " << channel;
        }
    }
}

TEST_F(ChannelBurst, AFailureLeavesNothingOpen) {
    // Channel 0 would play on output 0, which exists, yet output 9 of the unused side is still
    // refused.
    const auto burst = play_channel_burst("usb.speakers", 0, 0, 9);
    ASSERT_FALSE(burst);
    EXPECT_EQ(burst.error(),
              core::AudioError::device("output channel out of range: ch_l=0 ch_r=9 but device has 4 outputs"));
    system->inject(hal::sim::Fault::fail_nth(hal::sim::Call::unit_set_render_callback, 1, hal::status::unspecified));
    EXPECT_EQ(play_channel_burst("usb.speakers", 0, 0, 1).error(),
              core::AudioError::device("set burst render callback: OSStatus 'what'"));
    EXPECT_EQ(live_units(), 0);
}

}  // namespace
}  // namespace sonmerith::audio
