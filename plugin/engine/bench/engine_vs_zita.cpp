// The correction engine beside its references, in one run.
//
// A stereo profile of ten levels of 65536 taps at 48 kHz; 20 s of noise in calls of 512 frames.
//   - CPU time against zita-convolver on the same filter. zita-convolver runs with a period of
//     256 (half the engine's call) and partitions from 256 to 8192, its larger partitions on its
//     own threads, so both are measured in CPU time of the whole process; the ratio at the
//     reference's own period is the goal's, and the ratio with zita-convolver at the engine's
//     period of 512 (partitions from 512) is printed beside it.
//   - The engine's calls while the level changes every few calls, beside the same calls at a
//     steady level: 99th percentile and slowest call, in the calling thread's CPU time, as a
//     share of the call's period.
//   - Loading the profile in a fresh process (this program started again for each load), at
//     48 kHz and at 44.1 kHz (where every filter is resampled first), beside a load at 48 kHz in
//     a process that has loaded it before.
//   - The resident memory of a process that switches profiles: each load on a thread of its
//     own, the new engine replacing the last, as a program switching from its menu does; after
//     the first load and after the last, one engine held either way.

#include "sonmerith/engine/engine.hpp"
#include "sonmerith/engine/spectral_kernels.hpp"
#include "sonmerith/testing/profile_writer.hpp"
#include "sonmerith_engine.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <zita-convolver.h>

#include <sched.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace {

namespace engine = sonmerith::engine;
namespace testing = sonmerith::testing;

constexpr std::uint32_t kRate = 48000;
constexpr std::uint32_t kTaps = 65536;
constexpr std::size_t kLevels = 10;
constexpr std::uint32_t kCall = 512;
constexpr std::uint32_t kZitaPeriod = 256;  // the reference's period, which the goal is set against
constexpr std::uint32_t kSeconds = 20;
constexpr std::uint32_t kFrames = kRate * kSeconds;
constexpr int kIntensity = 5;
constexpr std::uint32_t kCallsPerLevel = 4;  // the level changes every 4 calls (43 ms)
constexpr int kFreshLoads = 5;
constexpr std::string_view kLoadOnce = "--load-once";
constexpr std::string_view kSwitchLoads = "--switch-loads";
constexpr int kSwitches = 40;

constexpr double kCpuRatioGoal = 0.4;
constexpr double kSwitchWorstGoal = 0.02;  // of the period
constexpr double kLoadGoalSeconds = 0.100;
constexpr double kFreshOverWarmGoal = 2.0;

double process_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double thread_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

double percentile(std::vector<double> v, std::size_t per_thousand) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[std::min(v.size() - 1, v.size() * per_thousand / 1000)];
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

struct Calls {
    std::vector<double> cpu;  // each call's thread CPU time
    double worst_wall = 0.0;
};

struct Results {
    double engine_cpu = std::numeric_limits<double>::infinity();
    double zita_cpu = std::numeric_limits<double>::infinity();
    std::vector<double> ratios;  // each round's engine / zita-convolver at kZitaPeriod
    double zita_equal_cpu = std::numeric_limits<double>::infinity();
    std::vector<double> equal_period_ratios;  // each round's engine / zita-convolver at kCall
    Calls steady;
    Calls switching;
    std::vector<double> fresh_48k;
    std::vector<double> fresh_44k;
    std::vector<double> fresh_48k_faults;
    std::vector<double> warm_48k;
    std::vector<std::pair<std::uint32_t, std::string>> switching_memory;  // rate, the child's line
};
Results results;

SonmerithEngine* loaded_engine(const Workload& w) {
    SonmerithEngine* e = sonmerith_engine_create(static_cast<float>(kRate));
    sonmerith_engine_set_intensity(e, kIntensity);
    if (sonmerith_engine_load_profile(e, w.profile.c_str()) != 1) {
        sonmerith_engine_destroy(e);
        throw std::runtime_error("the profile did not load");
    }
    return e;
}

// 20 s through the engine, untimed call by call: the process CPU time of the whole run.
double run_engine(const Workload& w) {
    SonmerithEngine* e = loaded_engine(w);
    std::vector<float> left(kCall), right(kCall);
    const double cpu_start = process_cpu_seconds();
    for (std::uint32_t frame = 0; frame < kFrames; frame += kCall) {
        std::memcpy(left.data(), w.left_at(frame), kCall * sizeof(float));
        std::memcpy(right.data(), w.right_at(frame), kCall * sizeof(float));
        sonmerith_engine_process(e, left.data(), right.data(), kCall);
        benchmark::DoNotOptimize(left.data());
    }
    const double cpu = process_cpu_seconds() - cpu_start;
    sonmerith_engine_destroy(e);
    return cpu;
}

// 20 s through the engine timing every call; with `switching`, the intensity moves to another
// level every kCallsPerLevel calls (all ten levels in a shuffled order, again and again).
void time_calls(const Workload& w, bool switching, Calls& out) {
    SonmerithEngine* e = loaded_engine(w);
    std::vector<float> left(kCall), right(kCall);
    std::vector<int> order(kLevels);
    for (std::size_t i = 0; i < kLevels; ++i) order[i] = static_cast<int>(i + 1);
    std::shuffle(order.begin(), order.end(), std::mt19937(3));
    std::uint32_t call = 0;
    for (std::uint32_t frame = 0; frame < kFrames; frame += kCall, ++call) {
        if (switching && call % kCallsPerLevel == 0) {
            sonmerith_engine_set_intensity(e, order[(call / kCallsPerLevel) % kLevels]);
        }
        std::memcpy(left.data(), w.left_at(frame), kCall * sizeof(float));
        std::memcpy(right.data(), w.right_at(frame), kCall * sizeof(float));
        const auto wall_start = std::chrono::steady_clock::now();
        const double cpu_start = thread_cpu_seconds();
        sonmerith_engine_process(e, left.data(), right.data(), kCall);
        const double cpu = thread_cpu_seconds() - cpu_start;
        const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - wall_start;
        out.cpu.push_back(cpu);
        out.worst_wall = std::max(out.worst_wall, wall.count());
        benchmark::DoNotOptimize(left.data());
    }
    sonmerith_engine_destroy(e);
}

// The same 20 s through zita-convolver on the filter of the engine's level, in periods of
// `period` frames, its smallest partition the period.
double run_zita(const Workload& w, std::uint32_t period) {
    const std::size_t level = kIntensity - 1;
    Convproc zita;
    if (zita.configure(2, 2, kTaps, period, period, 8192, 0.0f) != 0 ||
        zita.impdata_create(0, 0, 1, const_cast<float*>(w.levels[level].left.data()), 0, kTaps) != 0 ||
        zita.impdata_create(1, 1, 1, const_cast<float*>(w.levels[level].right.data()), 0, kTaps) != 0 ||
        zita.start_process(0, SCHED_OTHER) != 0) {
        throw std::runtime_error("zita-convolver did not start");
    }
    const double cpu_start = process_cpu_seconds();
    for (std::uint32_t frame = 0; frame < kFrames; frame += period) {
        std::memcpy(zita.inpdata(0), w.left_at(frame), period * sizeof(float));
        std::memcpy(zita.inpdata(1), w.right_at(frame), period * sizeof(float));
        zita.process(true);  // wait for its threads: every period is fully computed
        benchmark::DoNotOptimize(zita.outdata(0));
    }
    const double cpu = process_cpu_seconds() - cpu_start;
    zita.stop_process();
    zita.cleanup();
    return cpu;
}

// Engine and zita-convolver alternate, so that both meet the same conditions on a shared
// machine; the summary takes each one's best run and the median of the rounds' ratios.
void BM_EngineVsZitaStereo65536(benchmark::State& state) {
    const Workload& w = workload();
    for (auto _ : state) {
        const double engine_cpu = run_engine(w);
        const double zita_cpu = run_zita(w, kZitaPeriod);
        const double zita_equal_cpu = run_zita(w, kCall);
        results.engine_cpu = std::min(results.engine_cpu, engine_cpu);
        results.zita_cpu = std::min(results.zita_cpu, zita_cpu);
        results.zita_equal_cpu = std::min(results.zita_equal_cpu, zita_equal_cpu);
        results.ratios.push_back(engine_cpu / zita_cpu);
        results.equal_period_ratios.push_back(engine_cpu / zita_equal_cpu);
        state.counters["engine_cpu_ms"] = engine_cpu * 1e3;
        state.counters["zita_cpu_ms"] = zita_cpu * 1e3;
        state.counters["zita_equal_period_cpu_ms"] = zita_equal_cpu * 1e3;
        state.counters["ratio"] = engine_cpu / zita_cpu;
        state.counters["equal_period_ratio"] = engine_cpu / zita_equal_cpu;
    }
}

// Steady calls and calls across level changes, alternating.
void BM_EngineCallsWhileLevelsChange(benchmark::State& state) {
    const Workload& w = workload();
    for (auto _ : state) {
        Calls steady;
        Calls switching;
        time_calls(w, false, steady);
        time_calls(w, true, switching);
        state.counters["steady_p99_us"] = percentile(steady.cpu, 990) * 1e6;
        state.counters["switching_p99_us"] = percentile(switching.cpu, 990) * 1e6;
        state.counters["switching_worst_us"] = percentile(switching.cpu, 1000) * 1e6;
        results.steady.cpu.insert(results.steady.cpu.end(), steady.cpu.begin(), steady.cpu.end());
        results.steady.worst_wall = std::max(results.steady.worst_wall, steady.worst_wall);
        results.switching.cpu.insert(results.switching.cpu.end(), switching.cpu.begin(), switching.cpu.end());
        results.switching.worst_wall = std::max(results.switching.worst_wall, switching.worst_wall);
    }
}

// Runs this program again with `mode` on the profile at `rate`; answers what the child printed.
std::string run_child(std::string_view mode, const std::filesystem::path& profile, std::uint32_t rate) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string flag(mode);
    std::string path = profile.string();
    std::string rate_text = std::to_string(rate);
    char* argv[] = {self.data(), flag.data(), path.data(), rate_text.data(), nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipe_fds[1]);
    if (spawned != 0) {
        close(pipe_fds[0]);
        throw std::runtime_error("cannot start the loading process");
    }
    std::string text;
    char buffer[128];
    for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    close(pipe_fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || text.empty()) {
        throw std::runtime_error("the loading process failed");
    }
    return text;
}

struct FreshLoad {
    double seconds = 0.0;
    double faults = 0.0;  // page faults the process took during the load
};

// Runs this program again to load the profile once at `rate`; the child prints the seconds the
// load took and the page faults it took meanwhile.
FreshLoad load_in_fresh_process(const std::filesystem::path& profile, std::uint32_t rate) {
    FreshLoad load;
    if (std::sscanf(run_child(kLoadOnce, profile, rate).c_str(), "%lf %lf", &load.seconds, &load.faults) != 2) {
        throw std::runtime_error("the loading process printed no figures");
    }
    return load;
}

long page_faults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt + usage.ru_majflt;
}

double resident_mib() {
    long pages = 0;
    long resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(statm);
    }
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// The child's side of the switching figure: kSwitches loads, each on a new thread, each engine
// replacing the one before.
int switch_loads(const char* path, const char* rate) {
    SonmerithEngine* held = nullptr;
    bool failed = false;
    double after_first = 0.0;
    for (int i = 0; i < kSwitches && !failed; ++i) {
        std::thread([&] {
            SonmerithEngine* next = sonmerith_engine_create(std::strtof(rate, nullptr));
            sonmerith_engine_set_intensity(next, kIntensity);
            failed = sonmerith_engine_load_profile(next, path) != 1;
            std::swap(held, next);
            sonmerith_engine_destroy(next);
        }).join();
        if (i == 0) after_first = resident_mib();
    }
    const double after_last = resident_mib();
    sonmerith_engine_destroy(held);
    if (failed) return 1;
    std::printf("after 1 load %.1f MiB, after %d loads %.1f MiB\n", after_first, kSwitches, after_last);
    return 0;
}

// The child's side: one load, timed around the call alone.
int load_once(const char* path, const char* rate) {
    SonmerithEngine* e = sonmerith_engine_create(std::strtof(rate, nullptr));
    sonmerith_engine_set_intensity(e, kIntensity);
    const long faults_before = page_faults();
    const auto start = std::chrono::steady_clock::now();
    const int loaded = sonmerith_engine_load_profile(e, path);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    const long faults = page_faults() - faults_before;
    sonmerith_engine_destroy(e);
    if (loaded != 1) return 1;
    std::printf("%.9f %ld\n", took.count(), faults);
    return 0;
}

// Fresh processes at both rates in turn, and loads in this process (which has loaded the
// profile before) at 48 kHz.
void BM_LoadProfile(benchmark::State& state) {
    const Workload& w = workload();
    {
        SonmerithEngine* e = loaded_engine(w);  // this process has loaded it once
        sonmerith_engine_destroy(e);
    }
    for (auto _ : state) {
        for (int i = 0; i < kFreshLoads; ++i) {
            const FreshLoad at_48k = load_in_fresh_process(w.profile, 48000);
            const FreshLoad at_44k = load_in_fresh_process(w.profile, 44100);
            results.fresh_48k.push_back(at_48k.seconds);
            results.fresh_48k_faults.push_back(at_48k.faults);
            results.fresh_44k.push_back(at_44k.seconds);
            SonmerithEngine* e = sonmerith_engine_create(48000.0f);
            const auto start = std::chrono::steady_clock::now();
            const int loaded = sonmerith_engine_load_profile(e, w.profile.c_str());
            const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
            sonmerith_engine_destroy(e);
            if (loaded != 1) throw std::runtime_error("the profile did not load");
            results.warm_48k.push_back(took.count());
        }
        state.counters["fresh_48k_ms"] = median(results.fresh_48k) * 1e3;
        state.counters["fresh_48k_faults"] = median(results.fresh_48k_faults);
        state.counters["fresh_44k1_ms"] = median(results.fresh_44k) * 1e3;
        state.counters["warm_48k_ms"] = median(results.warm_48k) * 1e3;
    }
}

// A fresh process per rate, switching kSwitches times.
void BM_SwitchingMemory(benchmark::State& state) {
    const Workload& w = workload();
    for (auto _ : state) {
        for (const std::uint32_t rate : {48000u, 44100u}) {
            std::string line = run_child(kSwitchLoads, w.profile, rate);
            while (!line.empty() && line.back() == '\n') line.pop_back();
            results.switching_memory.emplace_back(rate, line);
        }
    }
}

BENCHMARK(BM_EngineVsZitaStereo65536)->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EngineCallsWhileLevelsChange)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadProfile)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SwitchingMemory)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

const char* verdict(bool met) { return met ? "met" : "NOT met"; }

std::string spread_ms(const std::vector<double>& v) {
    if (v.empty()) return "not measured";
    return fmt::format("{:.1f} ms [{:.1f}..{:.1f}]", median(v) * 1e3, *std::min_element(v.begin(), v.end()) * 1e3,
                       *std::max_element(v.begin(), v.end()) * 1e3);
}

void print_summary() {
    const double period = static_cast<double>(kCall) / kRate;
    const auto share = [&](double seconds) { return 100.0 * seconds / period; };
    fmt::print(
        "\nengine beside its references: stereo, {} levels of {} taps, {} Hz, {}-frame calls ({:.2f} ms), {} s "
        "of audio; kernels {}\n",
        kLevels, kTaps, kRate, kCall, period * 1e3, kSeconds, engine::best_kernels().name);

    if (!results.ratios.empty()) {
        const double ratio = median(results.ratios);
        const double equal_ratio = median(results.equal_period_ratios);
        fmt::print(
            "  CPU time, best run: engine {:.1f} ms ({}-frame calls), zita-convolver {:.1f} ms ({}-frame period), "
            "{:.1f} ms ({}-frame period)\n",
            results.engine_cpu * 1e3, kCall, results.zita_cpu * 1e3, kZitaPeriod, results.zita_equal_cpu * 1e3, kCall);
        fmt::print(
            "  engine / zita-convolver at its {}-frame period, median of {} rounds: {:.3f} (goal <= {}: {}); at the "
            "engine's {}-frame period: {:.3f}\n",
            kZitaPeriod, results.ratios.size(), ratio, kCpuRatioGoal, verdict(ratio <= kCpuRatioGoal), kCall,
            equal_ratio);
    }

    if (!results.switching.cpu.empty()) {
        const double steady_p99 = percentile(results.steady.cpu, 990);
        const double steady_worst = percentile(results.steady.cpu, 1000);
        const double switching_p99 = percentile(results.switching.cpu, 990);
        const double switching_worst = percentile(results.switching.cpu, 1000);
        fmt::print(
            "  calls at a steady level:        p99 {:6.1f} us = {:.2f} %, slowest {:6.1f} us = {:.2f} % of the "
            "period\n",
            steady_p99 * 1e6, share(steady_p99), steady_worst * 1e6, share(steady_worst));
        fmt::print(
            "  calls while the level changes every {} calls: p99 {:6.1f} us = {:.2f} %, slowest {:6.1f} us = {:.2f} % "
            "(goal < {:.0f} %: {}); {:.2f}x the steady p99\n",
            kCallsPerLevel, switching_p99 * 1e6, share(switching_p99), switching_worst * 1e6, share(switching_worst),
            100.0 * kSwitchWorstGoal, verdict(switching_worst < kSwitchWorstGoal * period),
            switching_worst / steady_p99);
        fmt::print(
            "  slowest call in wall time, other load on the machine included: steady {:.2f} %, switching {:.2f} %\n",
            share(results.steady.worst_wall), share(results.switching.worst_wall));
    }

    for (const auto& [rate, line] : results.switching_memory) {
        fmt::print("  resident memory of a process switching profiles at {} Hz, one engine held: {}\n", rate, line);
    }

    if (results.fresh_48k.empty()) return;
    const double fresh_48k = median(results.fresh_48k);
    const double fresh_44k = median(results.fresh_44k);
    const double warm_48k = median(results.warm_48k);
    fmt::print(
        "  profile load in a fresh process, median of {}: 48 kHz {}, 44.1 kHz {} (goal <= {:.0f} ms: {}); page faults "
        "during the load at 48 kHz: {:.0f}\n",
        results.fresh_48k.size(), spread_ms(results.fresh_48k), spread_ms(results.fresh_44k), kLoadGoalSeconds * 1e3,
        verdict(std::max(fresh_48k, fresh_44k) <= kLoadGoalSeconds), median(results.fresh_48k_faults));
    fmt::print(
        "  profile load at 48 kHz in a process that has loaded it before: {}; fresh / warm: 48 kHz {:.2f}x (goal <= "
        "{:.0f}x: {}), 44.1 kHz {:.2f}x\n",
        spread_ms(results.warm_48k), fresh_48k / warm_48k, kFreshOverWarmGoal,
        verdict(fresh_48k <= kFreshOverWarmGoal * warm_48k), fresh_44k / warm_48k);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && argv[1] == kLoadOnce) return load_once(argv[2], argv[3]);
    if (argc == 4 && argv[1] == kSwitchLoads) return switch_loads(argv[2], argv[3]);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    workload();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    print_summary();
    return 0;
}
