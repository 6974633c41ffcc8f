// The correction engine against zita-convolver on the same filter, in one run.
//
// A stereo profile of ten levels of 65536 taps at 48 kHz; 20 s of noise in calls of 512 frames.
// zita-convolver runs with a period of 256 and partitions from 256 to 8192, its larger
// partitions on its own threads, so both are measured in CPU time of the whole process. Also
// reported: the engine's slowest call as a share of the call's period, and how long loading the
// profile takes at 48 kHz and at 44.1 kHz (where every filter is resampled first).

#include "sonmerith/engine/engine.hpp"
#include "sonmerith/engine/spectral_kernels.hpp"
#include "sonmerith/testing/profile_writer.hpp"
#include "sonmerith_engine.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <zita-convolver.h>

#include <sched.h>
#include <stdlib.h>

#include <time.h>
#include <stdexcept>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <random>
#include <vector>

namespace {

namespace engine = sonmerith::engine;
namespace testing = sonmerith::testing;

constexpr std::uint32_t kRate = 48000;
constexpr std::uint32_t kTaps = 65536;
constexpr std::size_t kLevels = 10;
constexpr std::uint32_t kCall = 512;
constexpr std::uint32_t kSeconds = 20;
constexpr std::uint32_t kFrames = kRate * kSeconds;
constexpr int kIntensity = 5;

double process_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// A decaying noise response, like the tail of a room correction filter.
std::vector<float> correction_like(std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    std::vector<float> taps(kTaps);
    for (std::uint32_t i = 0; i < kTaps; ++i) {
        taps[i] = noise(rng) * 0.05f * std::exp(-static_cast<float>(i) / 12000.0f);
    }
    taps[40] += 1.0f;
    return taps;
}

struct Workload {
    std::filesystem::path dir;
    std::filesystem::path profile;
    std::vector<testing::ProfileLevelTaps> levels;
    std::vector<float> noise_left;
    std::vector<float> noise_right;

    Workload() {
        std::string pattern = (std::filesystem::temp_directory_path() / "sonmerith-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create a temporary directory");
        dir = pattern;
        for (std::size_t k = 0; k < kLevels; ++k) {
            levels.push_back({correction_like(static_cast<std::uint32_t>(2 * k + 1)),
                              correction_like(static_cast<std::uint32_t>(2 * k + 2))});
        }
        testing::ProfileMetadataFields fields;
        fields.base_headroom_db = 6.0f;
        fields.bypass_attenuation_db = 4.5f;
        profile = dir / "bench.sonmerith";
        testing::write_profile(profile, testing::make_profile(fields, levels));

        std::mt19937 rng(99);
        std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
        noise_left.resize(kRate + kCall);
        noise_right.resize(kRate + kCall);
        for (auto& v : noise_left) v = dist(rng);
        for (auto& v : noise_right) v = dist(rng);
    }
    ~Workload() { std::filesystem::remove_all(dir); }

    const float* left_at(std::uint32_t frame) const { return noise_left.data() + frame % kRate; }
    const float* right_at(std::uint32_t frame) const { return noise_right.data() + frame % kRate; }
};

Workload& workload() {
    static Workload w;
    return w;
}

struct Results {
    double engine_cpu = std::numeric_limits<double>::infinity();
    double zita_cpu = std::numeric_limits<double>::infinity();
    double worst_call_wall = 0.0;  // seconds, over every engine run
    double worst_call_cpu = 0.0;
    std::vector<double> run_worst_cpu;     // each run's slowest call
    std::vector<double> run_p999_cpu;      // each run's 99.9th percentile
    double load_48k = std::numeric_limits<double>::infinity();
    double load_44k = std::numeric_limits<double>::infinity();
};
Results results;

double thread_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

struct EngineRun {
    double cpu = 0.0;
    double worst_wall = 0.0;
    double worst_cpu = 0.0;
    double p999_cpu = 0.0;
};

// 20 s through the engine, twice: once for the total CPU time, once timing every call (the
// clock reads would otherwise count in the total). The slowest call is given both in wall time,
// which includes whatever else the machine was doing, and in the thread's own CPU time.
EngineRun run_engine(const Workload& w) {
    EngineRun run;
    SonmerithEngine* e = sonmerith_engine_create(static_cast<float>(kRate));
    sonmerith_engine_set_intensity(e, kIntensity);
    if (sonmerith_engine_load_profile(e, w.profile.c_str()) != 1) {
        sonmerith_engine_destroy(e);
        throw std::runtime_error("the profile did not load");
    }
    std::vector<float> left(kCall), right(kCall);
    std::vector<double> call_cpu_times;
    call_cpu_times.reserve(kFrames / kCall);
    for (int pass = 0; pass < 2; ++pass) {
        const bool timed_calls = pass == 1;
        const double cpu_start = process_cpu_seconds();
        for (std::uint32_t frame = 0; frame < kFrames; frame += kCall) {
            std::memcpy(left.data(), w.left_at(frame), kCall * sizeof(float));
            std::memcpy(right.data(), w.right_at(frame), kCall * sizeof(float));
            if (!timed_calls) {
                sonmerith_engine_process(e, left.data(), right.data(), kCall);
            } else {
                const auto wall_start = std::chrono::steady_clock::now();
                const double call_cpu_start = thread_cpu_seconds();
                sonmerith_engine_process(e, left.data(), right.data(), kCall);
                const double call_cpu = thread_cpu_seconds() - call_cpu_start;
                const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - wall_start;
                run.worst_wall = std::max(run.worst_wall, wall.count());
                run.worst_cpu = std::max(run.worst_cpu, call_cpu);
                call_cpu_times.push_back(call_cpu);
            }
            benchmark::DoNotOptimize(left.data());
        }
        if (!timed_calls) run.cpu = process_cpu_seconds() - cpu_start;
    }
    sonmerith_engine_destroy(e);
    std::sort(call_cpu_times.begin(), call_cpu_times.end());
    run.p999_cpu = call_cpu_times[call_cpu_times.size() * 999 / 1000];
    return run;
}

// The same 20 s through zita-convolver on the filter of the engine's level, in periods of 256.
double run_zita(const Workload& w) {
    constexpr std::uint32_t kPeriod = 256;
    const std::size_t level = kIntensity - 1;
    Convproc zita;
    if (zita.configure(2, 2, kTaps, kPeriod, 256, 8192, 0.0f) != 0 ||
        zita.impdata_create(0, 0, 1, const_cast<float*>(w.levels[level].left.data()), 0, kTaps) != 0 ||
        zita.impdata_create(1, 1, 1, const_cast<float*>(w.levels[level].right.data()), 0, kTaps) != 0 ||
        zita.start_process(0, SCHED_OTHER) != 0) {
        throw std::runtime_error("zita-convolver did not start");
    }
    const double cpu_start = process_cpu_seconds();
    for (std::uint32_t frame = 0; frame < kFrames; frame += kPeriod) {
        std::memcpy(zita.inpdata(0), w.left_at(frame), kPeriod * sizeof(float));
        std::memcpy(zita.inpdata(1), w.right_at(frame), kPeriod * sizeof(float));
        zita.process(true);  // wait for its threads: every period is fully computed
        benchmark::DoNotOptimize(zita.outdata(0));
    }
    const double cpu = process_cpu_seconds() - cpu_start;
    zita.stop_process();
    zita.cleanup();
    return cpu;
}

// Engine and zita-convolver alternate, so that both meet the same conditions on a shared
// machine; the summary takes each one's best run.
void BM_EngineVsZitaStereo65536(benchmark::State& state) {
    const Workload& w = workload();
    for (auto _ : state) {
        const EngineRun engine_run = run_engine(w);
        const double zita_cpu = run_zita(w);
        results.engine_cpu = std::min(results.engine_cpu, engine_run.cpu);
        results.zita_cpu = std::min(results.zita_cpu, zita_cpu);
        results.worst_call_wall = std::max(results.worst_call_wall, engine_run.worst_wall);
        results.worst_call_cpu = std::max(results.worst_call_cpu, engine_run.worst_cpu);
        results.run_worst_cpu.push_back(engine_run.worst_cpu);
        results.run_p999_cpu.push_back(engine_run.p999_cpu);
        state.counters["engine_cpu_ms"] = engine_run.cpu * 1e3;
        state.counters["zita_cpu_ms"] = zita_cpu * 1e3;
        state.counters["ratio"] = engine_run.cpu / zita_cpu;
        state.counters["worst_call_cpu_us"] = engine_run.worst_cpu * 1e6;
    }
}

void load_at(benchmark::State& state, float rate, double& best) {
    const Workload& w = workload();
    for (auto _ : state) {
        SonmerithEngine* e = sonmerith_engine_create(rate);
        const auto start = std::chrono::steady_clock::now();
        const int loaded = sonmerith_engine_load_profile(e, w.profile.c_str());
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        sonmerith_engine_destroy(e);
        if (loaded != 1) {
            state.SkipWithError("the profile did not load");
            return;
        }
        best = std::min(best, took.count());
        state.counters["load_ms"] = took.count() * 1e3;
    }
}

void BM_LoadProfileAt48k(benchmark::State& state) { load_at(state, 48000.0f, results.load_48k); }
void BM_LoadProfileAt44k1(benchmark::State& state) { load_at(state, 44100.0f, results.load_44k); }

BENCHMARK(BM_EngineVsZitaStereo65536)->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadProfileAt48k)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadProfileAt44k1)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void print_summary() {
    const double period = static_cast<double>(kCall) / kRate;
    fmt::print("\nengine vs zita-convolver: stereo, {} levels of {} taps, {} Hz, {}-frame calls, {} s of audio\n",
               kLevels, kTaps, kRate, kCall, kSeconds);
    fmt::print("  kernels: {}\n", engine::best_kernels().name);
    fmt::print("  CPU time: engine {:.1f} ms, zita-convolver {:.1f} ms\n", results.engine_cpu * 1e3,
               results.zita_cpu * 1e3);
    fmt::print("  ratio engine / zita-convolver: {:.3f} (target <= 1.25)\n", results.engine_cpu / results.zita_cpu);
    fmt::print("  worst engine call: {:.1f} us of CPU time = {:.2f} % of the {:.2f} ms period (target < 5 %)\n",
               results.worst_call_cpu * 1e6, 100.0 * results.worst_call_cpu / period, period * 1e3);
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    };
    fmt::print("  per run, median of the slowest call: {:.1f} us = {:.2f} %; of the 99.9th percentile: {:.1f} us\n",
               median(results.run_worst_cpu) * 1e6, 100.0 * median(results.run_worst_cpu) / period,
               median(results.run_p999_cpu) * 1e6);
    fmt::print("  worst engine call in wall time, other load on the machine included: {:.1f} us = {:.2f} %\n",
               results.worst_call_wall * 1e6, 100.0 * results.worst_call_wall / period);
    fmt::print("  profile load: {:.1f} ms at 48 kHz, {:.1f} ms at 44.1 kHz (target < 250 ms)\n", results.load_48k * 1e3,
               results.load_44k * 1e3);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    workload();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    print_summary();
    return 0;
}
