// The answer of a 25 s capture (2 529 600 samples): written straight as text against built as
// one JSON node per sample and then written by the general writer, which is what the answer
// cost before. Both give the same text; "per_sample" is the time per sample.

#include "sonmerith/commands/capture_answer_text.hpp"
#include "sonmerith/core/json_write.hpp"
#include "sonmerith/core/measurement_records.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

// A 25 s long sweep's plan: long_r_start + L + tail.
constexpr std::size_t kSamples = 2529600;

const sonmerith::core::CaptureResult& recording() {
    static const sonmerith::core::CaptureResult result = [] {
        sonmerith::core::CaptureResult r;
        r.samples.resize(kSamples);
        // Room noise and a sweep's echo: values with the full spread of digits.
        for (std::size_t i = 0; i < kSamples; ++i) {
            r.samples[i] = 0.3f * std::sin(0.0007f * static_cast<float>(i) * static_cast<float>(i % 977)) +
                           1e-4f * static_cast<float>(i % 13);
        }
        r.sr = 48000;
        r.short_start = 14400;
        r.long_l_start = 62400;
        r.long_r_start = 1286400;
        r.short_duration_s = 0.3f;
        r.long_duration_s = 25;
        r.start_hz = 20;
        r.end_hz = 22000;
        return r;
    }();
    return result;
}

void per_sample(benchmark::State& state) {
    state.counters["per_sample"] = benchmark::Counter(
        static_cast<double>(kSamples), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_CaptureAnswerWrittenDirectly(benchmark::State& state) {
    for (auto _ : state) {
        std::string text = sonmerith::commands::capture_answer_text(recording());
        benchmark::DoNotOptimize(text.data());
    }
    per_sample(state);
}
BENCHMARK(BM_CaptureAnswerWrittenDirectly)->Unit(benchmark::kMillisecond);

void BM_CaptureAnswerAsJsonNodes(benchmark::State& state) {
    for (auto _ : state) {
        std::string text = sonmerith::core::json_text(sonmerith::core::to_json(recording()));
        benchmark::DoNotOptimize(text.data());
    }
    per_sample(state);
}
BENCHMARK(BM_CaptureAnswerAsJsonNodes)->Unit(benchmark::kMillisecond);

// The console report, keeping each run's time per iteration for the closing ratio.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.iterations > 0) seconds[run.benchmark_name()] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> seconds;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto direct = reporter.seconds.find("BM_CaptureAnswerWrittenDirectly");
    const auto nodes = reporter.seconds.find("BM_CaptureAnswerAsJsonNodes");
    if (direct != reporter.seconds.end() && nodes != reporter.seconds.end() && direct->second > 0) {
        std::printf("capture answer of %zu samples: one JSON node per sample takes %.2f times as long as writing the text directly\n",
                    kSamples, nodes->second / direct->second);
    }
    benchmark::Shutdown();
    return 0;
}
