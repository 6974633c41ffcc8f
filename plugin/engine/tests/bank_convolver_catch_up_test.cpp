// A level switch with a filter long enough that its larger segment's partitions span more than
// one kernel call, after input has reached every partition: whatever the switch computes when
// the new level catches up shows in the output.

#include "sonmerith/engine/bank_convolver.hpp"
#include "test_support.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace sonmerith::engine {
namespace {

constexpr std::size_t kLongTaps = 86016;  // 15 partitions of 256, then 40 of 2048
constexpr std::size_t kPeriod = 2048;

BankConvolver long_bank(const std::vector<std::vector<float>>& levels, std::size_t initial,
                        BankConvolver::Schedule schedule, const SpectralKernels& kernels) {
    BankConvolver convolver(256, kernels, schedule);
    convolver.load_bank(levels, initial);
    return convolver;
}

constexpr std::size_t kNoSwitch = SIZE_MAX;

// The whole input in calls of 512 samples, the way the engine is called, with a switch to
// `level` before the sample `at`.
std::vector<float> process_in_calls(BankConvolver& convolver, const std::vector<float>& x, std::size_t at,
                                    std::size_t level) {
    std::vector<float> y(x.size());
    for (std::size_t done = 0; done < x.size();) {
        std::size_t n = std::min<std::size_t>(512, x.size() - done);
        if (at > done && at < done + n) n = at - done;
        if (done == at) convolver.set_level(level);
        convolver.process(x.data() + done, y.data() + done, n);
        done += n;
    }
    return y;
}

TEST(BankConvolver, ASwitchCatchesUpWithEveryPartitionOfALongFilter) {
    // Taps of unit power overall, so that outputs are of the order of the input.
    const float scale = 1.0f / std::sqrt(static_cast<float>(kLongTaps) / 3.0f);
    const std::vector<std::vector<float>> levels{test::random_taps(kLongTaps, 71, scale),
                                                 test::random_taps(kLongTaps, 72, scale)};
    const auto x = test::random_taps(kLongTaps + 3 * kPeriod, 73);
    std::vector<const SpectralKernels*> kernels{&portable_kernels()};
    if (avx2_kernels() != nullptr) kernels.push_back(avx2_kernels());

    for (const SpectralKernels* k : kernels) {
        for (auto schedule : {BankConvolver::Schedule::Early, BankConvolver::Schedule::Late}) {
            auto probe = long_bank(levels, 0, schedule, *k);
            ASSERT_EQ(probe.plan().segments.size(), 2u);
            ASSERT_EQ(probe.plan().segments[1].size, kPeriod);
            ASSERT_GT(probe.plan().segments[1].count, 32u);  // more than one kernel call's worth

            std::vector<std::vector<float>> steady;
            for (std::size_t level : {0u, 1u}) {
                auto convolver = long_bank(levels, level, schedule, *k);
                steady.push_back(process_in_calls(convolver, x, kNoSwitch, 0));
            }
            double power = 0.0;
            for (float v : steady[0]) power += double{v} * v;
            const double rms = std::sqrt(power / static_cast<double>(x.size()));

            // Requests at every step of a period of the larger segment, once the whole filter
            // has heard input.
            for (std::size_t step = 0; step < kPeriod / 256; ++step) {
                const std::size_t at = kLongTaps + kPeriod + 256 * step + 37 * step;
                SCOPED_TRACE(fmt::format("{}, schedule {}, request at {}", k->name, static_cast<int>(schedule), at));
                auto convolver = long_bank(levels, 0, schedule, *k);
                const auto y = process_in_calls(convolver, x, at, 1);
                for (std::size_t i = at; i < x.size(); ++i) {
                    float expected = steady[1][i];
                    if (i < at + 256) {
                        expected = steady[0][i];
                    } else if (i < at + 320) {
                        const float w = static_cast<float>(i - at - 256) / 64.0f;
                        expected = w * steady[1][i] + (1.0f - w) * steady[0][i];
                    }
                    ASSERT_NEAR(y[i], expected, 1e-5 * rms) << "sample " << i;
                }
            }
        }
    }
}

}  // namespace
}  // namespace sonmerith::engine
