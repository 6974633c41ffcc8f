// The answer of a 25 s capture (2 529 600 samples), in one run:
//   - written by capture_answer_text, as the command answers it;
//   - the reference: a plain std::to_chars loop writing the same text into a buffer made once;
//   - built as one JSON node per sample and written by the general writer, as the answer was
//     built before it was written directly.
// All give the same text. The first two take turns in rounds, so that both meet the same load
// on a shared machine; each figure is the median of its rounds.

#include "sonmerith/commands/capture_answer_text.hpp"
#include "sonmerith/core/json_write.hpp"
#include "sonmerith/core/measurement_records.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

// A 25 s long sweep's plan: long_r_start + L + tail.
constexpr std::size_t kSamples = 2529600;
constexpr int kRounds = 9;
constexpr double kGoal = 1.2;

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

// The reference: every number straight through std::to_chars into one buffer, reused.
class PlainLoop {
public:
    std::string_view write(const sonmerith::core::CaptureResult& r) {
        if (buffer_.size() < r.samples.size() * 16 + 512) buffer_.resize(r.samples.size() * 16 + 512);
        char* out = buffer_.data();
        out = put(out, R"({"samples":[)");
        for (std::size_t i = 0; i < r.samples.size(); ++i) {
            if (i != 0) *out++ = ',';
            out = put_float(out, r.samples[i]);
        }
        out = put(out, R"(],"sr":)");
        out = std::to_chars(out, out + 16, r.sr).ptr;
        out = put(out, R"(,"short_start":)");
        out = std::to_chars(out, out + 16, r.short_start).ptr;
        out = put(out, R"(,"long_l_start":)");
        out = std::to_chars(out, out + 16, r.long_l_start).ptr;
        out = put(out, R"(,"long_r_start":)");
        out = std::to_chars(out, out + 16, r.long_r_start).ptr;
        out = put(out, R"(,"short_duration_s":)");
        out = put_float(out, r.short_duration_s);
        out = put(out, R"(,"long_duration_s":)");
        out = put_float(out, r.long_duration_s);
        out = put(out, R"(,"start_hz":)");
        out = put_float(out, r.start_hz);
        out = put(out, R"(,"end_hz":)");
        out = put_float(out, r.end_hz);
        *out++ = '}';
        return {buffer_.data(), static_cast<std::size_t>(out - buffer_.data())};
    }

private:
    static char* put(char* out, std::string_view text) {
        std::memcpy(out, text.data(), text.size());
        return out + text.size();
    }
    static char* put_float(char* out, float x) {
        if (!std::isfinite(x)) return put(out, "null");
        char* end = std::to_chars(out, out + 32, x).ptr;
        const std::string_view text(out, static_cast<std::size_t>(end - out));
        if (text.find_first_of(".e") == std::string_view::npos) end = put(end, ".0");
        return end;
    }
    std::vector<char> buffer_;
};

double seconds_of(const auto& call) {
    const auto start = std::chrono::steady_clock::now();
    call();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Figures {
    std::vector<double> direct;
    std::vector<double> plain;
    double nodes = 0.0;
    bool same_text = false;
};
Figures figures;

void BM_CaptureAnswerBesidePlainLoop(benchmark::State& state) {
    PlainLoop plain;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            figures.direct.push_back(seconds_of([&] {
                std::string text = sonmerith::commands::capture_answer_text(recording());
                benchmark::DoNotOptimize(text.data());
            }));
            figures.plain.push_back(seconds_of([&] { benchmark::DoNotOptimize(plain.write(recording()).data()); }));
        }
    }
    figures.same_text = sonmerith::commands::capture_answer_text(recording()) == plain.write(recording());
    state.counters["direct_ms"] = median(figures.direct) * 1e3;
    state.counters["plain_loop_ms"] = median(figures.plain) * 1e3;
}
BENCHMARK(BM_CaptureAnswerBesidePlainLoop)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CaptureAnswerAsJsonNodes(benchmark::State& state) {
    for (auto _ : state) {
        figures.nodes = seconds_of([] {
            std::string text = sonmerith::core::json_text(sonmerith::core::to_json(recording()));
            benchmark::DoNotOptimize(text.data());
        });
    }
}
BENCHMARK(BM_CaptureAnswerAsJsonNodes)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!figures.direct.empty()) {
        const double direct = median(figures.direct);
        const double plain = median(figures.plain);
        std::printf("\ncapture answer of %zu samples, median of %zu rounds taken in turn:\n", kSamples,
                    figures.direct.size());
        std::printf(
            "  capture_answer_text %.1f ms, plain to_chars loop into a reused buffer %.1f ms: %.2fx the loop "
            "(goal <= %.1fx: %s); same text: %s\n",
            direct * 1e3, plain * 1e3, direct / plain, kGoal, direct / plain <= kGoal ? "met" : "NOT met",
            figures.same_text ? "yes" : "NO");
        if (figures.nodes > 0.0) {
            std::printf("  one JSON node per sample, then the general writer: %.1f ms, %.2fx the loop\n",
                        figures.nodes * 1e3, figures.nodes / plain);
        }
    }
    return 0;
}
