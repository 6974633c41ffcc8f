// The correction engine alone, fed in real time the way a device's IO thread feeds it: calls of
// 512 stereo frames at 48 kHz, each at its own deadline on the monotonic clock, for a given
// number of seconds. The stream is silence, which is what the virtual device carries on the
// default rig while nothing plays; the engine's work does not depend on the samples.
//
//   sonmerith_engine_stream <profile file> <seconds> [intensity 1..10, default 5]
//
// Prints one line: "engine <cpu seconds> cpu over <wall seconds> s wall (<percent> % of a
// core)": the process's CPU time from the first call to the last, so loading the profile does
// not count and any thread the engine keeps does. Answers 0, 1 when the profile
// does not load, 2 with a usage line.

#include "sonmerith_engine.h"

#include <time.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr float kRate = 48000.0f;
constexpr std::uint32_t kFrames = 512;
constexpr std::int64_t kNsPerSecond = 1'000'000'000;

std::int64_t now_ns(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * kNsPerSecond + ts.tv_nsec;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: sonmerith_engine_stream <profile file> <seconds> [intensity]\n");
        return 2;
    }
    const double seconds = std::strtod(argv[2], nullptr);
    const long intensity = argc == 4 ? std::strtol(argv[3], nullptr, 10) : 5;
    if (!(seconds > 0.0 && seconds <= 3600.0) || intensity < 1 || intensity > 10) {
        std::fprintf(stderr, "usage: sonmerith_engine_stream <profile file> <seconds> [intensity]\n");
        return 2;
    }

    SonmerithEngine* engine = sonmerith_engine_create(kRate);
    if (sonmerith_engine_load_profile(engine, argv[1]) != 1) {
        std::fprintf(stderr, "sonmerith_engine_stream: cannot load %s\n", argv[1]);
        sonmerith_engine_destroy(engine);
        return 1;
    }
    sonmerith_engine_set_intensity(engine, static_cast<std::int32_t>(intensity));

    std::vector<float> left(kFrames, 0.0f);
    std::vector<float> right(kFrames, 0.0f);
    const std::int64_t period_ns = static_cast<std::int64_t>(kFrames) * kNsPerSecond / static_cast<std::int64_t>(kRate);
    const std::int64_t calls = static_cast<std::int64_t>(seconds * kRate / kFrames);

    const std::int64_t cpu_start = now_ns(CLOCK_PROCESS_CPUTIME_ID);
    const std::int64_t start = now_ns(CLOCK_MONOTONIC);
    for (std::int64_t call = 0; call < calls; ++call) {
        const std::int64_t deadline = start + call * period_ns;
        const timespec wake{static_cast<time_t>(deadline / kNsPerSecond), static_cast<long>(deadline % kNsPerSecond)};
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &wake, nullptr) != 0) {
        }
        sonmerith_engine_process(engine, left.data(), right.data(), kFrames);
    }
    const std::int64_t cpu_ns = now_ns(CLOCK_PROCESS_CPUTIME_ID) - cpu_start;
    const double wall = static_cast<double>(now_ns(CLOCK_MONOTONIC) - start) / static_cast<double>(kNsPerSecond);
    const double cpu = static_cast<double>(cpu_ns) / static_cast<double>(kNsPerSecond);
    std::printf("engine %.6f cpu over %.3f s wall (%.3f %% of a core)\n", cpu, wall,
                wall > 0 ? 100.0 * cpu / wall : 0.0);
    sonmerith_engine_destroy(engine);
    return 0;
}
