#include "sonmerith/engine/resample_ir.hpp"
#include "sonmerith/testing/process.hpp"
#include "sonmerith/testing/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <fstream>
#include <limits>
#include <numbers>
#include <numeric>

namespace sonmerith::engine {
namespace {

TEST(ResampleIr, LengthsAreTheScaledLengthPlusTheDelay) {
    struct Case {
        std::size_t count;
        std::uint32_t from, to;
        std::size_t expected;
    };
    for (const auto& c : std::vector<Case>{{65536, 48000, 44100, 60211 + 32},
                                           {65536, 48000, 96000, 131072 + 64},
                                           {65536, 48000, 88200, 120422 + 59},
                                           {1, 48000, 96000, 2 + 64},
                                           {1000, 96000, 48000, 500 + 32},
                                           {100, 48000, 48000, 100},
                                           {100, 0, 48000, 100},
                                           {100, 48000, 0, 100}}) {
        SCOPED_TRACE(fmt::format("{} taps {} → {}", c.count, c.from, c.to));
        EXPECT_EQ(resampled_length(c.count, c.from, c.to), c.expected);
        const std::vector<float> taps(c.count, 0.25f);
        const auto out = resample_ir(taps, c.from, c.to);
        EXPECT_EQ(out.size(), c.expected);
        if (c.count == c.expected) {
            EXPECT_EQ(out, taps);  // unchanged
        }
    }
}

TEST(ResampleIr, AnEmptyInputStaysEmpty) {
    for (auto [from, to] : {std::pair{48000u, 44100u}, {48000u, 48000u}, {0u, 96000u}, {7u, 5u}}) {
        EXPECT_TRUE(resample_ir({}, from, to).empty());
        EXPECT_EQ(resampled_length(0, from, to), 0u);
    }
}

TEST(ResampleIr, FactorsForTheDeviceRates) {
    struct Case {
        std::uint32_t to;
        std::uint64_t up, down, half, delay;
    };
    for (const auto& c :
         std::vector<Case>{{44100, 147, 160, 5120, 32}, {88200, 147, 80, 4704, 59}, {96000, 2, 1, 64, 64}}) {
        const IrResampler resampler(48000, c.to);
        EXPECT_EQ(resampler.interpolation(), c.up) << c.to;
        EXPECT_EQ(resampler.decimation(), c.down) << c.to;
        EXPECT_EQ(resampler.half_width(), c.half) << c.to;
        EXPECT_EQ(resampler.delay(), c.delay) << c.to;
    }
}

TEST(ResampleIr, AUnitImpulseLandsAtTheDelayAndKeepsItsSum) {
    std::vector<float> impulse(100, 0.0f);
    impulse[0] = 1.0f;
    struct Case {
        std::uint32_t to;
        std::size_t length, peak;
        float peak_value;  // NaN: only the position is fixed
    };
    for (const auto& c : std::vector<Case>{{96000, 264, 64, 0.5f}, {44100, 124, 32, NAN}}) {
        SCOPED_TRACE(c.to);
        const auto out = resample_ir(impulse, 48000, c.to);
        ASSERT_EQ(out.size(), c.length);
        const auto peak = std::max_element(out.begin(), out.end()) - out.begin();
        EXPECT_EQ(static_cast<std::size_t>(peak), c.peak);
        if (!std::isnan(c.peak_value)) {
            EXPECT_EQ(out[c.peak], c.peak_value);
        }
        const double sum = std::accumulate(out.begin(), out.end(), 0.0);
        EXPECT_NEAR(sum, 1.0, 1e-5);
    }
}

// A correction-like filter: a delayed impulse plus decaying resonances from the bass to the top
// octave, so that the response has peaks and dips, faded out over its last quarter as
// correction filters are (the resampled filter keeps the kernel's leading half only, so a tail
// cut off sharply would lose the trailing half of its band-limited ringing).
std::vector<float> correction_filter(std::size_t taps, double rate) {
    struct Resonance {
        double hz, amplitude, decay_ms, phase;
    };
    const std::vector<Resonance> resonances{
        {45, 0.020, 60, 0.3},     {180, -0.030, 20, 1.1},    {950, 0.050, 4, 2.0},    {4200, -0.060, 1.5, 0.7},
        {11000, 0.040, 0.8, 2.9}, {17500, -0.050, 0.5, 0.2}, {20500, 0.030, 0.4, 1.7}};
    std::vector<float> h(taps, 0.0f);
    const std::size_t start = 64;
    h[start] = 1.0f;
    for (std::size_t n = start; n < taps; ++n) {
        const double t = static_cast<double>(n - start) / rate;
        double value = 0.0;
        for (const auto& r : resonances) {
            value += r.amplitude * std::exp(-t * 1000.0 / r.decay_ms) *
                     std::cos(2.0 * std::numbers::pi * r.hz * t + r.phase);
        }
        h[n] += static_cast<float>(value);
    }
    const std::size_t fade = taps / 4;
    for (std::size_t i = 0; i < fade; ++i) {
        const double x = static_cast<double>(i) / static_cast<double>(fade);
        h[taps - 1 - i] *= static_cast<float>(0.5 - 0.5 * std::cos(std::numbers::pi * x));
    }
    return h;
}

void write_f32(const std::filesystem::path& path, const std::vector<float>& data) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size() * sizeof(float)));
}

// Compares the magnitude responses of the original and each resampled filter from 20 Hz to
// 0.9 × the lower Nyquist frequency and prints the largest difference in dB per rate.
constexpr const char* kCompareResponses = R"(
import sys
import numpy as np
from scipy import signal
folder, rates = sys.argv[1], [int(r) for r in sys.argv[2:]]
original = np.fromfile(f"{folder}/original.f32", dtype=np.float32).astype(np.float64)
worst = 0.0
for rate in rates:
    resampled = np.fromfile(f"{folder}/{rate}.f32", dtype=np.float32).astype(np.float64)
    top = 0.9 * min(rate, 48000) / 2
    freqs = np.geomspace(20.0, top, 3000)
    _, a = signal.freqz(original, worN=freqs, fs=48000)
    _, b = signal.freqz(resampled, worN=freqs, fs=rate)
    diff = np.max(np.abs(20 * np.log10(np.abs(b)) - 20 * np.log10(np.abs(a))))
    span = np.ptp(20 * np.log10(np.abs(a)))
    print(f"{rate} {diff:.6f} {span:.3f}")
    worst = max(worst, diff)
sys.exit(0 if worst <= 0.01 else 1)
)";

TEST(ResampleIr, KeepsTheFrequencyResponseWithinAHundredthOfADecibel) {
    testing::TempDir dir;
    const auto original = correction_filter(8192, 48000.0);
    write_f32(dir / "original.f32", original);
    std::vector<std::string> argv{testing::numpy_python().string(), "-c", kCompareResponses, dir.path().string()};
    for (std::uint32_t rate : {44100u, 88200u, 96000u, 32000u}) {
        write_f32(dir / fmt::format("{}.f32", rate), resample_ir(original, 48000, rate));
        argv.push_back(std::to_string(rate));
    }
    const auto result = testing::run_process(argv);
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    // The filter really has a shape to keep: each line names the response's span in dB.
    EXPECT_NE(result.out.find("44100 "), std::string::npos) << result.out;
    std::istringstream lines(result.out);
    std::uint32_t rate = 0;
    double diff = 0.0, span = 0.0;
    int seen = 0;
    while (lines >> rate >> diff >> span) {
        EXPECT_LE(diff, 0.01) << rate;
        EXPECT_GT(span, 3.0) << rate;
        ++seen;
    }
    EXPECT_EQ(seen, 4) << result.out;
}

TEST(ResampleIr, AnOddRatePairHoldsOnlyTheKernelValuesItsOutputMeets) {
    // 383999 Hz has no common divisor with 96000: L = 96000, M = 383999, H = 12287968, so the
    // whole kernel would be 24.6 million values while 64 taps give 48 outputs.
    const IrResampler odd(383999, 96000, 64);
    EXPECT_EQ(odd.half_width(), 32u * 383999u);
    EXPECT_EQ(resampled_length(64, 383999, 96000), 48u);
    EXPECT_LE(odd.kernel_values_held(), 48u * 64u);
    EXPECT_GT(odd.kernel_values_held(), 0u);

    // The common pairs keep the whole kernel once, by branch.
    EXPECT_EQ(IrResampler(48000, 44100, 65536).kernel_values_held(), 2u * 5120u + 1u);
}

TEST(ResampleIr, BothKernelFormsGiveTheSameTapsBitForBit) {
    // At 7 → 5 Hz the kernel has 449 values: ten taps meet fewer than that and are converted
    // output by output, a thousand taps meet more and go by branch. Zeros after the ten taps
    // add nothing, so the two conversions must agree on every output the short one has.
    const std::vector<float> short_taps{0.9f, -0.4f, 0.25f, 0.1f, -0.05f, 0.3f, -0.2f, 0.07f, 0.01f, -0.6f};
    std::vector<float> long_taps(1000, 0.0f);
    std::copy(short_taps.begin(), short_taps.end(), long_taps.begin());
    const IrResampler by_output(7, 5, short_taps.size());
    const IrResampler by_branch(7, 5, long_taps.size());
    ASSERT_LT(by_output.kernel_values_held(), 449u);
    ASSERT_EQ(by_branch.kernel_values_held(), 449u);

    const auto from_short = by_output(short_taps);
    const auto from_long = by_branch(long_taps);
    ASSERT_EQ(from_short.size(), resampled_length(10, 7, 5));
    for (std::size_t n = 0; n < from_short.size(); ++n) {
        EXPECT_EQ(std::bit_cast<std::uint32_t>(from_short[n]), std::bit_cast<std::uint32_t>(from_long[n])) << n;
    }
    // A resampler prepared for another length converts all the same.
    EXPECT_EQ(by_branch(short_taps), from_short);
    EXPECT_EQ(IrResampler(7, 5)(short_taps), from_short);
}

// Written into memory that held anything before, every output is written: the ones that meet no
// input too, as zeros. Both kernel forms, and a length the resampler was not prepared for.
TEST(ResampleIr, ConvertingIntoABufferWritesEveryOutput) {
    std::vector<float> taps(600);
    for (std::size_t i = 0; i < taps.size(); ++i) taps[i] = std::sin(0.37f * static_cast<float>(i)) / (1.0f + i);
    struct Case {
        std::uint32_t from, to;
        std::size_t taps;
    };
    for (const Case c : {Case{48000, 44100, 600}, Case{7, 5, 600}, Case{7, 5, 10}, Case{96000, 48000, 37}}) {
        const std::span<const float> input(taps.data(), c.taps);
        const IrResampler resampler(c.from, c.to, c.taps);
        const auto expected = resampler(input);
        ASSERT_EQ(expected.size(), resampled_length(c.taps, c.from, c.to));
        std::vector<float> out(expected.size(), std::numeric_limits<float>::quiet_NaN());
        resampler(input, out);
        for (std::size_t n = 0; n < out.size(); ++n) {
            ASSERT_EQ(std::bit_cast<std::uint32_t>(out[n]), std::bit_cast<std::uint32_t>(expected[n]))
                << c.from << " -> " << c.to << ", " << c.taps << " taps, output " << n;
        }
        std::fill(out.begin(), out.end(), std::numeric_limits<float>::quiet_NaN());
        IrResampler(c.from, c.to)(input, out);
        EXPECT_TRUE(std::ranges::equal(out, expected)) << "unprepared, " << c.from << " -> " << c.to;
    }
}

}  // namespace
}  // namespace sonmerith::engine
