/*
 * Compares the pink noise generator with a second implementation in Python, then checks what
 * playback puts on a simulated output device. The Python program prints seeds, first samples and
 * ten-second statistics, which run_pink_model reads back in that same order. The playback tests
 * regenerate the expected noise from its seed and compare whole recordings. Since seeds come from
 * a running counter, counter_behind recovers its value from a drawn seed, and the expected seeds
 * are counted on from there.
 */
#include "sonmerith/audio/pink_noise.hpp"
#include "measure_rig.hpp"
#include "sonmerith/audio/session.hpp"
#include "sonmerith/testing/process.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>

namespace sonmerith::audio {
namespace {

using namespace std::chrono_literals;

// An independent model of the noise: SplitMix64 and the pink filter written out in Python
// (plain floats for the first samples, numpy/scipy over 10 s for the level).
constexpr const char* kPinkModel = R"PY(
import sys
import numpy as np
from scipy.signal import lfilter

MASK = (1 << 64) - 1
GOLDEN = 0x9E3779B97F4A7C15
POLES = [(0.99886, 0.0555179), (0.99332, 0.0750759), (0.969, 0.153852),
         (0.8665, 0.3104856), (0.55, 0.5329522)]

def seeds(value):
    return (value * GOLDEN) & MASK, ((value ^ 0xA5A5A5A5) * GOLDEN) & MASK

def white_scalar(state):
    state = (state + GOLDEN) & MASK
    z = state
    z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & MASK
    z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & MASK
    z ^= z >> 31
    return state, (z >> 11) * 2.0 ** -53 * 2.0 - 1.0

def first_samples(seed, count):
    b = [0.0] * 7
    out = []
    state = seed
    for _ in range(count):
        state, w = white_scalar(state)
        b[0] = 0.99886 * b[0] + 0.0555179 * w
        b[1] = 0.99332 * b[1] + 0.0750759 * w
        b[2] = 0.969 * b[2] + 0.153852 * w
        b[3] = 0.8665 * b[3] + 0.3104856 * w
        b[4] = 0.55 * b[4] + 0.5329522 * w
        b[5] = -0.7616 * b[5] - 0.016898 * w
        pink = w * 0.5362 + (b[5] + (b[3] + ((b[1] + b[0]) + b[2]) + b[4]) + b[6])
        b[6] = 0.115926 * w
        out.append(np.float32(pink * 0.11) * np.float32(0.18))
    return out

def many_samples(seed, count):
    steps = np.arange(1, count + 1, dtype=np.uint64)
    with np.errstate(over='ignore'):
        z = np.uint64(seed) + steps * np.uint64(GOLDEN)
        z = (z ^ (z >> np.uint64(30))) * np.uint64(0xBF58476D1CE4E5B9)
        z = (z ^ (z >> np.uint64(27))) * np.uint64(0x94D049BB133111EB)
        z = z ^ (z >> np.uint64(31))
    w = (z >> np.uint64(11)).astype(np.float64) * 2.0 ** -53 * 2.0 - 1.0
    b = [lfilter([g], [1.0, -a], w) for a, g in POLES]
    b5 = lfilter([-0.016898], [1.0, 0.7616], w)
    b6 = np.concatenate(([0.0], 0.115926 * w[:-1]))
    pink = w * 0.5362 + (b5 + (b[3] + ((b[1] + b[0]) + b[2]) + b[4]) + b6)
    return (pink * 0.11).astype(np.float32) * np.float32(0.18)

left, right = seeds(0x5EEDC0FFEE)
print(left, right)
for seed in (left, right):
    print(' '.join(float(s).hex() for s in first_samples(seed, 16)))
noise = many_samples(left, 480000).astype(np.float64)
print(repr(float(np.sqrt(np.mean(noise * noise)))), repr(float(np.max(np.abs(noise)))))
)PY";

// Holds the script's output in printing order: both seeds, 16 samples for the left seed, 16 for
// the right, then RMS and peak. A change to the prints needs the same change in the reader.
struct PinkModel {
    std::uint64_t left_seed = 0, right_seed = 0;
    std::vector<float> left_first, right_first;
    double rms_10s = 0, peak_10s = 0;
};

PinkModel run_pink_model() {
    const auto result = testing::run_process({testing::numpy_python().string(), "-c", kPinkModel});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    std::istringstream out(result.out);
    PinkModel model;
    out >> model.left_seed >> model.right_seed;
    for (auto* samples : {&model.left_first, &model.right_first}) {
        for (int i = 0; i < 16; ++i) {
            std::string hex;
            out >> hex;
            // The samples travel as hexadecimal floats, which lose no bits, and strtod parses that
            // notation. They were 32-bit values before printing, so the cast back to float is
            // exact.
            samples->push_back(static_cast<float>(std::strtod(hex.c_str(), nullptr)));
        }
    }
    out >> model.rms_10s >> model.peak_10s;
    // A stream that has failed stays failed, so this one check covers the reads above, including
    // those in the loop.
    EXPECT_TRUE(out) << result.out;
    return model;
}

// Builds a fresh generator per call, so the result starts at the seed's first sample and a longer
// run begins with the same values as a shorter one.
std::vector<float> generate(std::uint64_t seed, std::size_t count) {
    PinkNoiseGenerator noise(seed);
    std::vector<float> samples(count);
    for (float& s : samples) s = noise.next();
    return samples;
}

// The counter value behind a seed pair: the first seed times the inverse of the odd multiplier.
std::uint64_t counter_behind(std::uint64_t first_seed) {
    constexpr std::uint64_t golden = 0x9E3779B97F4A7C15ull;
    // The square of an odd number is 1 modulo 8, so the multiplier is its own inverse in the
    // lowest 3 bits. The steps raise that to 6, 12, 24, 48 and 96 bits, past the needed 64 after
    // the fifth.
    std::uint64_t inverse = golden;
    for (int i = 0; i < 6; ++i) inverse *= 2 - golden * inverse;  // Newton's step doubles the good bits
    return first_seed * inverse;
}

TEST(PinkNoiseGenerator, MatchesAnIndependentModel) {
    const PinkModel model = run_pink_model();
    const auto [left, right] = seed_pair(kInitialNoiseSeed);
    EXPECT_EQ(left, model.left_seed);
    EXPECT_EQ(right, model.right_seed);
    // Exact equality holds while both sides add the filter terms in the same order; regrouping the
    // sum can change the last bit of a sample.
    EXPECT_EQ(generate(left, 16), model.left_first);
    EXPECT_EQ(generate(right, 16), model.right_first);

    const std::vector<float> ten_seconds = generate(left, 480000);
    double sum = 0, peak = 0;
    for (const float s : ten_seconds) {
        sum += double{s} * s;
        peak = std::max(peak, std::abs(double{s}));
    }
    const double rms = std::sqrt(sum / static_cast<double>(ten_seconds.size()));
    // The RMS gets a tolerance because numpy adds the squares in a different order, with different
    // rounding. The peak involves no sum and must match exactly.
    EXPECT_NEAR(rms, model.rms_10s, 1e-12);
    EXPECT_EQ(peak, model.peak_10s);
    // This bound does not depend on the model: -29 dB is an RMS of about 0.035, so an error of
    // level shared by both implementations would still show.
    EXPECT_NEAR(20 * std::log10(rms), -29.0, 1.0);
    EXPECT_LT(peak, 0.3);
}

class PinkNoise : public test::MeasureRig {};

TEST_F(PinkNoise, PlaysIndependentNoisesOnThePairFromTheNextSeedsUntilStopped) {
    // Drawing a pair here uses it up, so the first playback gets the seeds two counts later.
    // Working from the drawn value keeps the test independent of pairs taken earlier in the
    // process.
    const std::uint64_t counter = counter_behind(next_seed_pair().first);
    const auto first = play_pink_noise("usb.speakers", test::kLeftSpeaker, test::kRightSpeaker);
    ASSERT_TRUE(first) << debug_form(first.error());
    const auto second = play_pink_noise("usb.speakers", 0, 1);
    ASSERT_TRUE(second) << debug_form(second.error());
    EXPECT_EQ(second->handle, first->handle + 1);
    EXPECT_EQ(system->nominal_rate(speakers_), 48000);

    system->advance(200ms);
    // The handle of a noise is stopped through the same call as that of a microphone meter.
    ASSERT_TRUE(stop_mic_meter(first->handle));
    ASSERT_TRUE(stop_mic_meter(second->handle));
    EXPECT_EQ(live_units(), 0);

    const auto played_left = system->recorded(speakers_, test::kLeftSpeaker);
    // 200 ms at 48000 Hz are 9600 frames.
    ASSERT_GE(played_left.size(), 9600u);
    const auto [left_seed, right_seed] = seed_pair(counter + 2);
    EXPECT_EQ(played_left, generate(left_seed, played_left.size()));
    EXPECT_EQ(system->recorded(speakers_, test::kRightSpeaker), generate(right_seed, played_left.size()));
    // The next noise starts two counts further on.
    const auto [next_left, next_right] = seed_pair(counter + 4);
    // No simulated time passed between the two starts, so the second noise has the same number of
    // frames as the first.
    EXPECT_EQ(system->recorded(speakers_, 0), generate(next_left, played_left.size()));
    EXPECT_EQ(system->recorded(speakers_, 1), generate(next_right, played_left.size()));

    // Stopped: nothing more plays.
    system->clear_recordings();
    system->advance(100ms);
    EXPECT_TRUE(system->recorded(speakers_, test::kLeftSpeaker).empty());
}

TEST_F(PinkNoise, AFailedStartLeavesNothingOpenAndRegistersNothing) {
    // The failure hits the start call, when a unit already exists, so the zero count of live units
    // below shows that the error path disposes of it.
    system->inject(hal::sim::Fault::fail_nth(hal::sim::Call::unit_start, 1, hal::status::illegal_operation));
    const auto noise = play_pink_noise("usb.speakers", 0, 1);
    ASSERT_FALSE(noise);
    EXPECT_EQ(noise.error(), core::AudioError::device("start output unit: OSStatus 'nope'"));
    EXPECT_EQ(live_units(), 0);
    EXPECT_FALSE(system->is_running(speakers_));
}

}  // namespace
}  // namespace sonmerith::audio
