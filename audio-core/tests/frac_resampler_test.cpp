/*
 * Tests a resampler that reads a stream at a fractional step and keeps unread input in a history
 * between calls. The default history starts with 31 samples and the position on the first new one,
 * so output is not delayed. At fractional positions an output needs 32 samples of look-ahead; when
 * they run out, process returns a short count and waits for more input. The tests cover the kernel
 * table, that stopping rule, trimming and dropping of history, and reset. The last one measures a
 * sine's purity with numpy in a Python process.
 */
#include "sonmerith/core/frac_resampler.hpp"

#include "sonmerith/testing/process.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numbers>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace sonmerith::core {
namespace {

// The fixed seed makes equal arguments give equal samples, so two resamplers can be fed the same
// stream.
std::vector<float> noise(std::size_t n, unsigned seed = 7) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (auto& x : v) x = dist(rng);
    return v;
}

TEST(FracResampler, DefaultsGiveTheTableAndHistorySizes) {
    FracResampler r;
    EXPECT_EQ(r.half_length(), 32u);
    EXPECT_EQ(r.phases(), 1024u);
    EXPECT_EQ(r.max_history(), 4352u);
    // Rows run from 0 to 1024 inclusive, one more than the phases, and each has 2 × 32 taps.
    EXPECT_EQ(r.kernel_row(1024).size(), 64u);
    EXPECT_EQ(r.history_size(), 31u);
    EXPECT_EQ(r.position(), 31.0);
}

TEST(FracResampler, ParametersBelowTheMinimumAreRefused) {
    struct Case {
        std::size_t half_length, phases;
        const char* error;
    };
    // The second case breaks both rules and shows that the half-length is checked first.
    const Case cases[] = {
        {1, 1024, "kernel half-length must be >= 2"},
        {0, 1, "kernel half-length must be >= 2"},
        {32, 1, "need at least 2 sub-phases"},
        {32, 0, "need at least 2 sub-phases"},
    };
    for (const auto& c : cases) {
        const auto r = FracResampler::with_params(c.half_length, c.phases, 4096);
        // The assertion has to stop the test here, because error() may only be read when no value
        // is held.
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), c.error);
    }
    const auto smallest = FracResampler::with_params(2, 2, 16);
    ASSERT_TRUE(smallest.has_value());
    EXPECT_EQ(smallest->max_history(), 32u);
    EXPECT_EQ(smallest->history_size(), 1u);
}

TEST(FracResampler, EveryTableRowSumsToOne) {
    FracResampler r;
    for (std::size_t p = 0; p <= r.phases(); ++p) {
        double sum = 0.0;
        for (float tap : r.kernel_row(p)) sum += tap;
        // Each of the 64 taps is rounded to float on its own, so the tolerance allows one epsilon
        // per tap; summing in double adds no error of note.
        EXPECT_NEAR(sum, 1.0, 64 * std::numeric_limits<float>::epsilon()) << "row " << p;
    }
    // The last row is the first shifted by one tap, so blending rows P − 1 and P is defined.
    const auto first = r.kernel_row(0), last = r.kernel_row(r.phases());
    EXPECT_EQ(last[0], 0.0f);
    for (std::size_t k = 1; k < last.size(); ++k) EXPECT_EQ(last[k], first[k - 1]) << "tap " << k;
    // Offset 0 is (to rounding) a unit impulse at the tap for t = 0.
    EXPECT_NEAR(first[31], 1.0f, 1e-6f);
    EXPECT_NEAR(first[30], 0.0f, 1e-6f);
}

TEST(FracResampler, StepOneCopiesTheInputUnchangedAndUndelayed) {
    FracResampler r;
    const auto input = noise(100);
    std::vector<float> out(100);
    // Whole positions are copied and need no look-ahead, so all 100 samples come out at once; a
    // fractional step gets only 68 from the same input.
    ASSERT_EQ(r.process(input, out, 1.0), 100u);
    EXPECT_EQ(out, input);

    // Block after block the position stays integral: still a plain copy.
    for (unsigned seed = 1; seed < 20; ++seed) {
        // Each block has its own seed, so samples left over from an earlier block cannot pass for
        // the right ones.
        const auto block = noise(512, seed);
        std::vector<float> o(512);
        ASSERT_EQ(r.process(block, o, 1.0), 512u);
        ASSERT_EQ(o, block);
    }
}

TEST(FracResampler, StepsThatAreNotFiniteOrNotPositiveActAsOne) {
    const auto input = noise(700);
    FracResampler reference;
    std::vector<float> expected(512);
    const std::size_t n = reference.process(input, expected, 1.0);
    // Negative zero compares equal to zero and so counts as not positive.
    for (double step : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                        -std::numeric_limits<double>::infinity(), 0.0, -1.0, -0.0}) {
        FracResampler r;
        std::vector<float> out(512);
        ASSERT_EQ(r.process(input, out, step), n) << step;
        EXPECT_EQ(out, expected) << step;
        EXPECT_EQ(r.position(), reference.position()) << step;
    }
}

TEST(FracResampler, FractionalStepStopsWhereTheKernelRunsOutOfLookAhead) {
    FracResampler r;
    const auto input = noise(100);
    // Output 67 sits at 98.0067 and 98 + 32 = 130 is below 131; output 68 would sit at 99.0068 and
    // reach 131, so the call stops after 68.
    std::vector<float> out(100, 9.0f);
    // Position 31 + j × 1.0001 may go on while its floor plus 32 stays below 31 + 100.
    ASSERT_EQ(r.process(input, out, 1.0001), 68u);
    EXPECT_EQ(out[0], input[0]);  // position 31 is integral: copied unfiltered
    EXPECT_NE(out[1], input[1]);
    // The fill value 9 lies outside the noise range, so finding it here shows that nothing was
    // written past the returned count.
    EXPECT_EQ(out[68], 9.0f);
    // Trimmed to H − 1 samples before floor(position) = 99.0068.
    EXPECT_EQ(r.history_size(), 131u - 68u);
    // The position is counted from the start of the history, so trimming 99 − 31 = 68 samples
    // lowers it by 68 as well.
    EXPECT_NEAR(r.position(), 31.0068, 1e-9);

    // Nothing more without input: the kernel still lacks look-ahead.
    EXPECT_EQ(r.process({}, out, 1.0001), 0u);
}

TEST(FracResampler, ShortCallsContinueWhereTheyStopped) {
    const auto input = noise(3000);
    FracResampler whole;
    // Room for 4000 makes this call end for want of input, not of output space, which is also
    // where the pieces end.
    std::vector<float> expected(4000);
    expected.resize(whole.process(input, expected, 1.00027));

    FracResampler pieces;
    std::vector<float> got;
    // 97 is less than a chunk of 100, so a call can fill the output and leave readable input
    // behind, which the inner loop must fetch.
    std::vector<float> out(97);
    for (std::size_t at = 0; at < input.size(); at += 100) {
        const auto chunk = std::span(input).subspan(at, 100);
        std::size_t n = pieces.process(chunk, out, 1.00027);
        got.insert(got.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n));
        while (n == out.size()) {  // drain what the history still allows
            n = pieces.process({}, out, 1.00027);
            got.insert(got.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n));
        }
    }
    ASSERT_EQ(got.size(), expected.size());
    // The trimmed history changes the position's rounding in the last bits only.
    for (std::size_t j = 0; j < got.size(); ++j) ASSERT_NEAR(got[j], expected[j], 1e-6f) << j;
}

TEST(FracResampler, EmptyInputDrainsOnlyWhatTheHistoryHolds) {
    FracResampler r;
    const auto input = noise(100);
    std::vector<float> out(60);
    ASSERT_EQ(r.process(input, out, 1.0), 60u);
    ASSERT_EQ(r.process({}, out, 1.0), 40u);
    EXPECT_EQ(out[39], input[99]);
    EXPECT_EQ(r.process({}, out, 1.0), 0u);
    // The 31 samples before the position stay even when all input is read, since the kernel
    // reaches back to them for the next block.
    EXPECT_EQ(r.history_size(), 31u);
}

TEST(FracResampler, OversizedInputKeepsOnlyTheNewestSamples) {
    FracResampler r;
    const auto input = noise(10000);
    std::vector<float> out(5000);
    // The input alone exceeds the limit of 4352, so the starting history and the first 5648
    // samples are dropped before reading begins.
    ASSERT_EQ(r.process(input, out, 1.0), 4352u);
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + 4352, input.end() - 4352));
    EXPECT_EQ(r.history_size(), 31u);
    EXPECT_EQ(r.position(), 31.0);
}

TEST(FracResampler, DroppingHistoryNeverPullsThePositionBelowZero) {
    FracResampler r;
    const auto first = noise(4000, 1), second = noise(4352, 2);
    // With no room for output the call only stores: 31 + 4000 = 4031 samples, with the position
    // still at 31.
    ASSERT_EQ(r.process(first, std::span<float>{}, 1.0), 0u);
    EXPECT_EQ(r.history_size(), 4031u);
    ASSERT_EQ(r.process(second, std::span<float>{}, 1.0), 0u);  // drops all 4031 held
    // Subtracting the 4031 dropped samples from 31 would give −4000; the position stops at 0, the
    // oldest sample kept, so the second block is read whole.
    EXPECT_EQ(r.position(), 0.0);
    EXPECT_EQ(r.history_size(), 4352u);
    std::vector<float> out(4352);
    ASSERT_EQ(r.process({}, out, 1.0), 4352u);
    EXPECT_EQ(out, second);
}

TEST(FracResampler, HistoryStaysWithinItsBoundsBlockAfterBlock) {
    FracResampler r;
    std::mt19937 rng(3);
    std::uniform_int_distribution<std::size_t> sizes(0, 1500);
    std::uniform_real_distribution<double> steps(0.5, 2.0);
    std::vector<float> out(1500);
    for (int call = 0; call < 2000; ++call) {
        const auto input = noise(sizes(rng), static_cast<unsigned>(call));
        // The two draws in this call may be evaluated in either order, so the sequence can differ
        // between compilers; the bounds must hold for any sequence.
        r.process(input, std::span(out).first(sizes(rng)), steps(rng));
        ASSERT_LE(r.history_size(), r.max_history());
        ASSERT_GE(r.history_size(), r.half_length() - 1);
        ASSERT_GE(r.position(), 0.0);
    }
}

TEST(FracResampler, ResetGivesTheOutputOfAFreshResampler) {
    const auto input = noise(2000);
    FracResampler fresh;
    std::vector<float> expected(2000);
    expected.resize(fresh.process(input, expected, 0.9998));

    FracResampler used;
    std::vector<float> scratch(777);
    // Room for 777 outputs leaves unread samples and a fractional position behind, so reset has
    // state to clear.
    used.process(noise(1234, 9), scratch, 1.0003);
    used.reset();
    EXPECT_EQ(used.history_size(), 31u);
    EXPECT_EQ(used.position(), 31.0);
    std::vector<float> got(2000);
    got.resize(used.process(input, got, 0.9998));
    EXPECT_EQ(got, expected);
}

// A 997 Hz sine at 48 kHz read at step 1.0003, block by block as the drift bridge does, is
// fitted by least squares (numpy) with a sine of the expected output frequency; what the fit
// cannot explain is noise and distortion.
constexpr const char* kSineFit = R"py(
import sys, numpy as np
step, omega = float(sys.argv[1]), float(sys.argv[2])
y = np.frombuffer(sys.stdin.buffer.read(), dtype="<f4").astype(np.float64)
j = np.arange(len(y))
phase = omega * step * j
A = np.column_stack([np.sin(phase), np.cos(phase), np.ones_like(phase)])
skip = 256  # the start, where the kernel still reaches into the initial zeros
coef, *_ = np.linalg.lstsq(A[skip:], y[skip:], rcond=None)
fit = A[skip:] @ coef
resid = y[skip:] - fit
print(10 * np.log10(np.sum(fit ** 2) / np.sum(resid ** 2)), np.hypot(coef[0], coef[1]))
)py";

TEST(FracResampler, SineThroughADriftingStepKeepsItsPurity) {
    constexpr double kRate = 48000.0, kTone = 997.0, kStep = 1.0003;
    constexpr std::size_t kBlock = 512, kBlocks = 64, kChunk = 64;
    const double omega = 2.0 * std::numbers::pi * kTone / kRate;

    std::size_t fed = 0;
    auto next_chunk = [&] {
        std::vector<float> chunk(kChunk);
        for (auto& x : chunk) x = static_cast<float>(std::sin(omega * static_cast<double>(fed++)));
        return chunk;
    };

    FracResampler r;
    std::vector<float> output(kBlock * kBlocks);
    for (std::size_t b = 0; b < kBlocks; ++b) {
        const auto block = std::span(output).subspan(b * kBlock, kBlock);
        // What the history still allows is taken before new input is fed. The first chunk gives 32
        // outputs, because floor(position) + 32 must stay below 31 + 64 = 95.
        std::size_t filled = r.process({}, block, kStep);
        while (filled < kBlock) filled += r.process(next_chunk(), block.subspan(filled), kStep);
    }

    // The script reads little-endian 32-bit floats, so these raw bytes suit only a host that
    // stores floats that way.
    std::string bytes(reinterpret_cast<const char*>(output.data()), output.size() * sizeof(float));
    // The "{}" format writes the shortest text that reads back as the same double, so the script
    // fits exactly the step and frequency used here.
    const auto result = testing::run_process(
        {testing::numpy_python().string(), "-c", kSineFit, fmt::format("{}", kStep), fmt::format("{}", omega)}, bytes);
    ASSERT_EQ(result.exit_code, 0) << result.err;
    double sinad = 0.0, amplitude = 0.0;
    ASSERT_EQ(std::sscanf(result.out.c_str(), "%lf %lf", &sinad, &amplitude), 2) << result.out;
    // The script prints decibels, so 100 means that the residue holds at most 1e-10 of the fitted
    // sine's energy.
    EXPECT_GE(sinad, 100.0);
    EXPECT_NEAR(amplitude, 1.0, 1e-4);
}

}  // namespace
}  // namespace sonmerith::core
