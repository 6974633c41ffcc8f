/*
 * Checks a partitioned convolver against a double-precision direct convolution and, for level
 * switches, against convolvers that never switch. Helpers build a filter bank with blocks of 256,
 * feed input in uneven pieces and measure the worst error relative to the output's RMS. SwitchRun
 * adds the timing model for switches: the old level plays for 256 samples after a request, then a
 * linear crossfade runs for 64. The switching tests replay timed requests and compare sample by
 * sample with that model, while others check the partition plan, reset and the convolver without
 * levels.
 */
#include "sonmerith/engine/bank_convolver.hpp"
#include "test_support.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace sonmerith::engine {
namespace {

using Transition = BankConvolver::Transition;

// Σ taps[k] · x[n − k] in double precision, for every n < out_length.
std::vector<double> reference_convolution(const std::vector<float>& taps, const std::vector<float>& x,
                                          std::size_t out_length) {
    // Samples before the first input stay zero, and anything that would land at or beyond
    // `out_length` is dropped.
    std::vector<double> y(out_length, 0.0);
    for (std::size_t j = 0; j < x.size(); ++j) {
        // Most test inputs end in a long silence, so skipping zeros keeps the cost near burst
        // length times taps instead of whole input times taps.
        if (x[j] == 0.0f) continue;
        const double xj = x[j];
        // The inner min keeps the unsigned subtraction from wrapping when `j` lies past
        // `out_length`; `end` is then 0. Otherwise `end` stops `j + k` just short of `out_length`.
        const std::size_t end = std::min(taps.size(), out_length - std::min(out_length, j));
        for (std::size_t k = 0; k < end; ++k) y[j + k] += xj * taps[k];
    }
    return y;
}

// `y` must not be empty, since the mean divides by its size.
double rms(const std::vector<double>& y) {
    double sum = 0.0;
    for (double v : y) sum += v * v;
    return std::sqrt(sum / static_cast<double>(y.size()));
}

// Feeds `x` in runs of varying length, so that runs start and end anywhere in a block.
std::vector<float> run_in_pieces(BankConvolver& convolver, const std::vector<float>& x) {
    // One round of pieces is 2423 samples, which is 119 past a multiple of 256, so each round
    // starts at a different place in the block than the one before. 255, 256 and 513 lie at or
    // next to multiples of the block.
    static constexpr std::array<std::size_t, 9> pieces{1, 7, 64, 255, 256, 300, 513, 1024, 3};
    std::vector<float> y(x.size());
    std::size_t done = 0;
    for (std::size_t i = 0; done < x.size(); ++i) {
        // The last piece is cut to what is left, so the output has exactly as many samples as the
        // input.
        const std::size_t n = std::min(pieces[i % pieces.size()], x.size() - done);
        convolver.process(x.data() + done, y.data() + done, n);
        done += n;
    }
    return y;
}

// A burst of noise followed by silence long enough for the whole response to come out.
std::vector<float> burst_then_silence(std::size_t burst, std::size_t silence, std::uint32_t seed) {
    auto x = test::random_taps(burst, seed);
    x.resize(burst + silence, 0.0f);
    return x;
}

// `reference` must be at least as long as `y`; callers ensure this by passing the input's size as
// the output length. Dividing by the RMS makes one tolerance fit filters of any length, whose
// output power grows with their taps.
double max_error_over_rms(const std::vector<float>& y, const std::vector<double>& reference) {
    double worst = 0.0;
    for (std::size_t i = 0; i < y.size(); ++i) worst = std::max(worst, std::abs(y[i] - reference[i]));
    return worst / rms(reference);
}

BankConvolver loaded(const std::vector<std::vector<float>>& levels, std::size_t initial,
                     const SpectralKernels& kernels = best_kernels(),
                     BankConvolver::Schedule schedule = BankConvolver::Schedule::Early) {
    BankConvolver convolver(256, kernels, schedule);
    convolver.load_bank(levels, initial);
    return convolver;
}

TEST(BankConvolver, MatchesADoublePrecisionConvolution) {
    // The lengths sit around the plan's edges: up to 256 taps the head suffices, 257 needs a first
    // tail partition, 512 fills that partition exactly and 513 needs a second.
    for (std::size_t length : {1u, 255u, 256u, 257u, 511u, 512u, 513u, 1000u, 65536u}) {
        SCOPED_TRACE(fmt::format("{} taps", length));
        const auto taps = test::random_taps(length, 100 + static_cast<std::uint32_t>(length));
        // The longest filter gets a short burst: its whole response still passes every segment.
        const std::size_t burst = length > 10000 ? 1500 : 4000;
        // The last non-zero output is at burst + length − 2, so 300 samples more than the filter's
        // length let the whole response come out.
        const auto x = burst_then_silence(burst, length + 300, 7);
        auto convolver = loaded({taps}, 0);
        const auto y = run_in_pieces(convolver, x);
        EXPECT_LE(max_error_over_rms(y, reference_convolution(taps, x, x.size())), 1e-5);
    }
}

TEST(BankConvolver, EveryKernelAndScheduleGivesTheSameConvolution) {
    std::vector<const SpectralKernels*> kernels{&portable_kernels()};
    if (avx2_kernels() != nullptr) kernels.push_back(avx2_kernels());
    // 40000 taps with 700 samples of noise and 40300 of silence again let the full response out.
    // The reference depends on neither kernel nor schedule, so it is computed once for all
    // combinations.
    const auto taps = test::random_taps(40000, 3);
    const auto x = burst_then_silence(700, 40300, 9);
    const auto reference = reference_convolution(taps, x, x.size());
    for (const SpectralKernels* k : kernels) {
        for (auto schedule : {BankConvolver::Schedule::Early, BankConvolver::Schedule::Late}) {
            SCOPED_TRACE(fmt::format("{}, schedule {}", k->name, static_cast<int>(schedule)));
            auto convolver = loaded({taps}, 0, *k, schedule);
            EXPECT_LE(max_error_over_rms(run_in_pieces(convolver, x), reference), 1e-5);
        }
    }
}

TEST(BankConvolver, ASingleUnitTapPassesTheInputThroughUnchanged) {
    auto convolver = loaded({{1.0f}}, 0);
    const auto x = test::random_taps(1000, 4);
    // The comparison is exact, without a tolerance: one tap leaves no partitioned tail, and
    // multiplying by 1 must not round anything.
    EXPECT_EQ(run_in_pieces(convolver, x), x);
}

TEST(BankConvolver, ShortLevelsHaveNoTail) {
    for (std::size_t length : {1u, 100u, 256u}) {
        auto convolver = loaded({test::random_taps(length, 5)}, 0);
        // For a filter within one block the head is as long as the filter itself, not padded to
        // 256.
        EXPECT_EQ(convolver.plan().head, length);
        EXPECT_TRUE(convolver.plan().segments.empty());
    }
    const auto taps = test::random_taps(256, 6);
    auto convolver = loaded({taps}, 0);
    const auto x = test::random_taps(3000, 8);
    EXPECT_LE(max_error_over_rms(run_in_pieces(convolver, x), reference_convolution(taps, x, x.size())), 1e-5);
}

TEST(BankConvolver, ADelayedImpulseDelaysTheInput) {
    // Tap 300 lies beyond the 256-tap head, so the output comes entirely from the first tail
    // partition, at position 44 within it. An error in the tail's delay would move the whole
    // signal.
    std::vector<float> taps(301, 0.0f);
    taps[300] = 1.0f;
    auto convolver = loaded({taps}, 0);
    const auto x = test::random_taps(2000, 12);
    const auto y = run_in_pieces(convolver, x);
    for (std::size_t i = 0; i < 300; ++i) EXPECT_NEAR(y[i], 0.0f, 1e-6f) << i;
    for (std::size_t i = 300; i < x.size(); ++i) EXPECT_NEAR(y[i], x[i - 300], 1e-6f) << i;
}

TEST(BankConvolver, PlansCoverTheFilterWithPartitionsThatAreReadyInTime) {
    EXPECT_EQ(plan_partitions(256, 1000).segments.size(), 1u);
    EXPECT_EQ(plan_partitions(256, 1000).segments[0].count, 3u);  // ⌈744 ÷ 256⌉
    for (std::uint64_t taps :
         {257ull, 1000ull, 4096ull, 20000ull, 32768ull, 60243ull, 65536ull, 131136ull, 262144ull}) {
        SCOPED_TRACE(taps);
        const PartitionPlan plan = plan_partitions(256, taps);
        EXPECT_EQ(plan.head, 256u);
        ASSERT_FALSE(plan.segments.empty());
        EXPECT_EQ(plan.segments[0].size, 256u);
        EXPECT_EQ(plan.segments[0].offset, 256u);
        // Running end of the taps covered so far, starting after the head. With 1000 taps it goes
        // from 256 to 256 + 3 × 256 = 1024, a surplus of 24.
        std::uint64_t covered = 256;
        for (std::size_t c = 0; c < plan.segments.size(); ++c) {
            const auto& s = plan.segments[c];
            EXPECT_EQ(s.offset, covered);
            EXPECT_GE(s.count, 1u);
            if (c > 0) {
                // Partitions start on a multiple of their own size. Together with the next check,
                // a segment of 2048 can start no earlier than tap 4096.
                EXPECT_EQ(s.offset % s.size, 0u);
                EXPECT_GE(s.offset, 2ull * s.size);  // ready a whole period early
                EXPECT_GT(s.size, plan.segments[c - 1].size);
            }
            covered += std::uint64_t{s.count} * s.size;
        }
        EXPECT_GE(covered, taps);
        // The surplus stays below one partition of the last segment, so no partition consists
        // wholly of padding.
        EXPECT_LT(covered - taps, plan.segments.back().size);
    }
    EXPECT_GE(plan_partitions(256, 65536).segments.size(), 2u);
}

TEST(BankConvolver, ALevelShorterThanAnotherIsStillConvolvedExactly) {
    // The bank mixes levels that need tail partitions with levels that fit in the head. Loading
    // them together must not change the result of the short ones.
    const std::vector<std::vector<float>> levels{test::random_taps(1000, 20), test::random_taps(100, 21),
                                                 test::random_taps(1, 22), test::random_taps(5000, 23)};
    const auto x = burst_then_silence(2000, 5300, 24);
    for (std::size_t level = 0; level < levels.size(); ++level) {
        SCOPED_TRACE(level);
        auto convolver = loaded(levels, level);
        EXPECT_EQ(convolver.current_level(), level);
        const auto reference = reference_convolution(levels[level], x, x.size());
        EXPECT_LE(max_error_over_rms(run_in_pieces(convolver, x), reference), 1e-5);
    }
}

// Drives a convolver and steady references for each level with the same input, and makes
// requests at given samples.
struct SwitchRun {
    std::vector<std::vector<float>> levels;
    std::vector<float> input;
    std::vector<std::vector<float>> steady;  // each level's own output, never switching

    // All levels are created before the first reference is loaded, so each reference holds the
    // same complete bank as the convolver under test and differs only in its initial level.
    SwitchRun(std::size_t taps, std::size_t count, std::size_t samples) : input(test::random_taps(samples, 31)) {
        for (std::size_t k = 0; k < count; ++k)
            levels.push_back(test::random_taps(taps, 40 + static_cast<std::uint32_t>(k)));
        for (std::size_t k = 0; k < count; ++k) {
            auto reference = loaded(levels, k);
            steady.push_back(run_in_pieces(reference, input));
        }
    }

    // Processes the input, calling requests[i].second at sample requests[i].first.
    std::vector<float> run(BankConvolver& convolver, const std::vector<std::pair<std::size_t, std::size_t>>& requests) {
        std::vector<float> out(input.size());
        std::size_t done = 0;
        // Requests must be in ascending order and lie within the input, because `at - done` is
        // unsigned. The samples before `at` are processed first, so the request takes effect just
        // before sample `at`.
        for (const auto& [at, level] : requests) {
            convolver.process(input.data() + done, out.data() + done, at - done);
            done = at;
            convolver.set_level(level);
        }
        convolver.process(input.data() + done, out.data() + done, input.size() - done);
        return out;
    }

    // The expected output of a switch from `from` to `to` requested at `at`.
    float expected(std::size_t i, std::size_t at, std::size_t from, std::size_t to) const {
        // For a request at 1000, the old level plays through sample 1255, the fade covers 1256 to
        // 1319 and the new level stands alone from 1320. The weight is 0 at 1256, 0.5 at 1288 and
        // 63/64 at 1319.
        if (i < at + 256) return steady[from][i];
        if (i >= at + 320) return steady[to][i];
        const float w = static_cast<float>(i - at - 256) / 64.0f;
        return w * steady[to][i] + (1.0f - w) * steady[from][i];
    }
};

// The tolerance is absolute for expected values below 1 and relative above. The function has to
// return void, because a failing ASSERT returns from it.
void expect_close(float actual, float expected, std::size_t i) {
    ASSERT_NEAR(actual, expected, 2e-5f * std::max(1.0f, std::abs(expected))) << "sample " << i;
}

TEST(BankConvolver, ASwitchPlaysTheOldLevelForABlockThenCrossfadesOver64Samples) {
    // 32768 taps use a segment of larger partitions, whose outputs are computed a period ahead:
    // requests at several points of that period exercise the catching up.
    for (std::size_t taps : {3000u, 32768u}) {
        // This gives 11960 samples. The last request, at 10240, has finished its switch by 10560,
        // which leaves 1400 samples of the new level alone to compare.
        SwitchRun run(taps, 2, 4 * 2048 + 3 * 256 + 3000);
        ASSERT_EQ(loaded(run.levels, 0).plan().segments.size(), taps > 4096 ? 2u : 1u);
        // The first block boundary after each request is step 1, 4, 6, 7, 0 and 1 of the
        // 2048-sample period (the last request falls on a boundary).
        // The late schedule shifts those steps by two.
        for (std::size_t at : {8229u, 9160u, 9600u, 9800u, 10239u, 10240u}) {
            for (auto schedule : {BankConvolver::Schedule::Early, BankConvolver::Schedule::Late}) {
                SCOPED_TRACE(fmt::format("{} taps, request at {}, schedule {}", taps, at, static_cast<int>(schedule)));
                auto convolver = loaded(run.levels, 0, best_kernels(), schedule);
                const auto out = run.run(convolver, {{at, 1}});
                for (std::size_t i = 0; i < out.size(); ++i) expect_close(out[i], run.expected(i, at, 0, 1), i);
                EXPECT_EQ(convolver.current_level(), 1u);
                EXPECT_EQ(convolver.transition(), Transition::Steady);
            }
        }
    }
}

TEST(BankConvolver, TheTransitionAdvancesSampleBySample) {
    auto convolver = loaded({test::random_taps(600, 1), test::random_taps(600, 2)}, 0);
    // 100 samples leave the block unfinished, so the counts below show that priming lasts 256
    // samples from the request and not until a block boundary.
    std::vector<float> x(100, 0.5f);
    convolver.process(x.data(), x.data(), 100);
    convolver.set_level(1);
    EXPECT_EQ(convolver.transition(), Transition::Priming);
    for (int i = 0; i < 255; ++i) convolver.process_sample(0.1f);
    EXPECT_EQ(convolver.transition(), Transition::Priming);
    convolver.process_sample(0.1f);
    EXPECT_EQ(convolver.transition(), Transition::Crossfading);
    for (int i = 0; i < 63; ++i) convolver.process_sample(0.1f);
    EXPECT_EQ(convolver.transition(), Transition::Crossfading);
    // The old level remains the current one until the last of the 64 crossfade samples has been
    // processed.
    EXPECT_EQ(convolver.current_level(), 0u);
    convolver.process_sample(0.1f);
    EXPECT_EQ(convolver.transition(), Transition::Steady);
    EXPECT_EQ(convolver.current_level(), 1u);
}

TEST(BankConvolver, RequestingTheCurrentLevelWhilePrimingCancelsTheSwitch) {
    SwitchRun run(3000, 3, 6000);
    auto convolver = loaded(run.levels, 1);
    // Priming toward level 2 would last through sample 1255, so the request at 1100 comes before
    // any of it is heard. The output must match level 1 throughout, with no trace of the cancelled
    // switch.
    const auto out = run.run(convolver, {{1000, 2}, {1100, 1}});
    EXPECT_EQ(convolver.transition(), Transition::Steady);
    EXPECT_EQ(convolver.current_level(), 1u);
    for (std::size_t i = 0; i < out.size(); ++i) expect_close(out[i], run.steady[1][i], i);
}

TEST(BankConvolver, ARequestDuringPrimingRestartsTowardTheNewLevel) {
    SwitchRun run(3000, 3, 6000);
    auto convolver = loaded(run.levels, 0);
    // The request at 1200 interrupts priming, and the 256 samples are counted again from there:
    // level 0 plays through 1455 and level 2 stands alone from 1520. Level 1 is never heard.
    const auto out = run.run(convolver, {{1000, 1}, {1200, 2}});
    for (std::size_t i = 0; i < out.size(); ++i) expect_close(out[i], run.expected(i, 1200, 0, 2), i);
}

TEST(BankConvolver, ARequestDuringACrossfadeWaitsForItToFinish) {
    SwitchRun run(3000, 4, 6000);
    auto convolver = loaded(run.levels, 0);
    // 1000: toward 1; 1290 (crossfading): 3, replaced by 2 at 1300; after 1320 priming toward 2.
    const auto out = run.run(convolver, {{1000, 1}, {1290, 3}, {1300, 2}});
    for (std::size_t i = 0; i < 1320; ++i) expect_close(out[i], run.expected(i, 1000, 0, 1), i);
    // The waiting request acts as if made at 1320, the first sample after the crossfade. Level 1
    // therefore plays alone through 1575 before the fade to level 2 begins.
    for (std::size_t i = 1320; i < out.size(); ++i) expect_close(out[i], run.expected(i, 1320, 1, 2), i);
    EXPECT_EQ(convolver.current_level(), 2u);
}

TEST(BankConvolver, APendingRequestForTheNewLevelEndsWithTheCrossfade) {
    SwitchRun run(3000, 2, 4000);
    auto convolver = loaded(run.levels, 0);
    // Sample 1280 is inside the crossfade toward level 1, so the repeated request already has its
    // wish and must not start a second transition.
    const auto out = run.run(convolver, {{1000, 1}, {1280, 1}});
    for (std::size_t i = 0; i < out.size(); ++i) expect_close(out[i], run.expected(i, 1000, 0, 1), i);
    EXPECT_EQ(convolver.transition(), Transition::Steady);
}

TEST(BankConvolver, RequestsBeyondTheLevelsChangeNothing) {
    SwitchRun run(600, 2, 2000);
    auto convolver = loaded(run.levels, 0);
    // With two levels, 2 is the first index out of range and 99 is far beyond it.
    const auto out = run.run(convolver, {{500, 2}, {600, 99}});
    EXPECT_EQ(convolver.transition(), Transition::Steady);
    for (std::size_t i = 0; i < out.size(); ++i) expect_close(out[i], run.steady[0][i], i);
}

TEST(BankConvolver, AfterResetTheOutputIsThatOfAFreshLoad) {
    // The two lengths give a plan with one segment and a plan with two, so reset has to clear the
    // history of the larger partitions as well.
    for (std::size_t taps : {700u, 32768u}) {
        SCOPED_TRACE(taps);
        const std::vector<std::vector<float>> levels{test::random_taps(taps, 50), test::random_taps(taps, 51)};
        auto used = loaded(levels, 0);
        const auto noise = test::random_taps(5000 + 123, 52);
        run_in_pieces(used, noise);
        used.set_level(1);  // mid-switch: reset ends it too
        used.process_sample(0.3f);
        used.reset();
        EXPECT_EQ(used.transition(), Transition::Steady);

        // The fresh convolver starts at whichever level the reset left current, so this test does
        // not fix which one that is; the next test does.
        auto fresh = loaded(levels, used.current_level());
        const auto x = burst_then_silence(300, taps + 100, 53);
        // Equality is exact because both convolvers get the same pieces from the same starting
        // state. The input runs longer than the filter, so history left in a late partition would
        // still surface.
        EXPECT_EQ(run_in_pieces(used, x), run_in_pieces(fresh, x));
    }
}

TEST(BankConvolver, AResetBeforeAnyInputOnlyEndsAPendingSwitch) {
    const std::vector<std::vector<float>> levels{test::random_taps(3000, 54), test::random_taps(3000, 55)};
    auto convolver = loaded(levels, 0);
    convolver.set_level(1);
    convolver.reset();
    EXPECT_EQ(convolver.transition(), Transition::Steady);
    EXPECT_EQ(convolver.current_level(), 0u);
    auto fresh = loaded(levels, 0);
    const auto x = test::random_taps(4000, 56);
    EXPECT_EQ(run_in_pieces(convolver, x), run_in_pieces(fresh, x));
}

TEST(BankConvolver, WithoutLevelsTheInputPassesThrough) {
    BankConvolver convolver;
    EXPECT_EQ(convolver.process_sample(0.25f), 0.25f);
    // With no levels loaded, index 0 is out of range too, and the request must leave the
    // pass-through as it is.
    convolver.set_level(0);
    const auto x = test::random_taps(300, 60);
    EXPECT_EQ(run_in_pieces(convolver, x), x);
}

}  // namespace
}  // namespace sonmerith::engine
