// Per-sample cost of the drift path in the output callback at the bridge's 512-frame block:
// the ring's push and pop, and the resampler at a drifting step against its pass-through at
// step 1. Time per sample is the "per_sample" counter.

#include "sonmerith/core/drift_ring.hpp"
#include "sonmerith/core/frac_resampler.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

constexpr std::size_t kBlock = 512;

void count_samples(benchmark::State& state) {
    state.counters["per_sample"] = benchmark::Counter(
        static_cast<double>(kBlock), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_DriftRingPushPop(benchmark::State& state) {
    sonmerith::core::DriftRing ring(17);
    std::vector<float> left(kBlock, 0.25f), right(kBlock, -0.25f);
    std::vector<float> out_left(kBlock), out_right(kBlock);
    for (auto _ : state) {
        benchmark::DoNotOptimize(ring.push(left, right));
        benchmark::DoNotOptimize(ring.pop(out_left, out_right));
        benchmark::ClobberMemory();
    }
    count_samples(state);
}
BENCHMARK(BM_DriftRingPushPop);

// One channel's block as the bridge produces it: resample from the input at hand and feed
// more whenever the output falls short.
void BM_FracResampler(benchmark::State& state, double step) {
    sonmerith::core::FracResampler resampler;
    std::vector<float> input(kBlock);
    for (std::size_t i = 0; i < kBlock; ++i) input[i] = static_cast<float>(std::sin(0.13 * static_cast<double>(i)));
    std::vector<float> output(kBlock);
    for (auto _ : state) {
        std::size_t filled = resampler.process({}, output, step);
        while (filled < kBlock) filled += resampler.process(input, std::span(output).subspan(filled), step);
        benchmark::DoNotOptimize(output.data());
        benchmark::ClobberMemory();
    }
    count_samples(state);
}
BENCHMARK_CAPTURE(BM_FracResampler, pass_through, 1.0);
BENCHMARK_CAPTURE(BM_FracResampler, drifting, 1.0003);

}  // namespace

BENCHMARK_MAIN();
