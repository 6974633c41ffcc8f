// The two callbacks on two simulated devices whose clocks drift apart: after priming the
// output never runs dry, the ring never overflows, the fill stays in a narrow band around 4096
// and the servo's ratio settles on the ratio of the two clocks. Each case runs one simulated
// hour on the manual clock; the resampler's cost (64 taps per output sample, two channels)
// makes that about half a minute of real time, hence the Slow suite.

#include "sonmerith/audio/bridge_callbacks.hpp"
#include "sonmerith/audio/drift_diagnostics.hpp"
#include "sonmerith/hal/hal.hpp"
#include "sonmerith/hal/sim/system.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <numeric>
#include <vector>

namespace sonmerith::audio {
namespace {

using namespace std::chrono_literals;

struct SoakCase {
    const char* name;
    double virtual_ppm;  // the virtual device's clock against the output's
    hal::sim::FramesPerCallback output_frames;
};

struct SoakResult {
    std::uint64_t underruns = 0;
    std::uint64_t prerolls = 0;
    std::uint64_t overflows = 0;
    std::uint64_t min_fill = 0, max_fill = 0;
    double min_filtered = 0, max_filtered = 0;
    double mean_ratio_ppm = 0;
};

// Fill the output callback works with: the ring plus what the resampler holds beyond its
// look-back.
std::uint64_t fill_of(const ConsumerState& state) {
    const std::size_t history = state.left_resampler.history_size();
    return state.ring->available() + (history > 31 ? history - 31 : 0);
}

SoakResult soak(const SoakCase& c, std::chrono::seconds duration, std::chrono::seconds settle) {
    auto system = std::make_shared<hal::sim::System>();
    hal::ScopedBackend installed{system};

    hal::sim::DeviceDescription virt;
    virt.uid = "virtual.standin";
    virt.name = "Virtual stand-in";
    virt.input_buffers = {2};
    virt.output_buffers = {2};
    virt.transport = hal::transport::virtual_device;
    virt.clock_ppm = c.virtual_ppm;
    virt.frames = hal::sim::FramesPerCallback::fixed(512);
    virt.inputs = {hal::sim::Generator::constant(0.25), hal::sim::Generator::constant(-0.25)};
    virt.record_frames = 0;
    hal::sim::DeviceDescription out;
    out.uid = "output";
    out.name = "Output";
    out.output_buffers = {2};
    out.frames = c.output_frames;
    out.record_frames = 0;
    const hal::ObjectId virtual_id = system->add_device(virt);
    const hal::ObjectId output_id = system->add_device(out);

    auto ring = std::make_shared<core::DriftRing>(kRingOrder);
    auto producer = std::make_unique<ProducerState>(ring);
    auto consumer = std::make_unique<ConsumerState>(ring, nullptr, ConsumerSetup{0, 1, false, 0, [](std::string_view) {}});
    diag_spawn_printer(ring, [](std::string_view) {}, std::chrono::hours(24));
    const auto underruns = DRIFT_COUNTERS.underruns.load();
    const auto prerolls = DRIFT_COUNTERS.prerolls.load();

    hal::IoProcId in_proc = 0, out_proc = 0;
    EXPECT_EQ(hal::create_io_proc(virtual_id, input_ioproc, producer.get(), in_proc), 0);
    EXPECT_EQ(hal::create_io_proc(output_id, output_ioproc, consumer.get(), out_proc), 0);
    EXPECT_EQ(hal::start_io_proc(virtual_id, in_proc), 0);
    EXPECT_EQ(hal::start_io_proc(output_id, out_proc), 0);

    SoakResult r;
    r.min_fill = ~std::uint64_t{0};
    r.min_filtered = 1e18;
    r.max_filtered = -1e18;
    std::vector<double> late_ratios;
    const auto step = 100ms;
    for (auto t = std::chrono::nanoseconds(0); t < duration; t += step) {
        system->advance(step);
        if (t < settle) continue;
        const std::uint64_t fill = fill_of(*consumer);
        r.min_fill = std::min(r.min_fill, fill);
        r.max_fill = std::max(r.max_fill, fill);
        r.min_filtered = std::min(r.min_filtered, consumer->servo.filtered_fill());
        r.max_filtered = std::max(r.max_filtered, consumer->servo.filtered_fill());
        if (t >= duration - 10min) late_ratios.push_back(static_cast<double>(DRIFT_COUNTERS.last_ratio_ppm.load()));
    }
    hal::stop_io_proc(output_id, out_proc);
    hal::stop_io_proc(virtual_id, in_proc);
    hal::destroy_io_proc(output_id, out_proc);
    hal::destroy_io_proc(virtual_id, in_proc);
    diag_switch_off();

    r.underruns = DRIFT_COUNTERS.underruns.load() - underruns;
    r.prerolls = DRIFT_COUNTERS.prerolls.load() - prerolls;
    r.overflows = ring->overflows();
    r.mean_ratio_ppm = std::accumulate(late_ratios.begin(), late_ratios.end(), 0.0) /
                       static_cast<double>(std::max<std::size_t>(late_ratios.size(), 1));
    return r;
}

class BridgeCallbacksSoakSlow : public ::testing::TestWithParam<SoakCase> {};

TEST_P(BridgeCallbacksSoakSlow, AnHourOfDriftStaysInBand) {
    const SoakCase& c = GetParam();
    const auto start = std::chrono::steady_clock::now();
    const SoakResult r = soak(c, 60min, 5min);
    const auto spent = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%s: fill %llu..%llu, filtered %.1f..%.1f, ratio %.2f ppm, %.1f s\n", c.name,
                static_cast<unsigned long long>(r.min_fill), static_cast<unsigned long long>(r.max_fill),
                r.min_filtered, r.max_filtered, r.mean_ratio_ppm, spent);

    EXPECT_EQ(r.prerolls, 1u);
    EXPECT_EQ(r.underruns, 0u);
    EXPECT_EQ(r.overflows, 0u);
    // Measured after the first five minutes (±100 and ±300 ppm, 441 and 1024 ± 96 frames):
    // the fill seen between cycles 2753..4613 frames, the servo's filtered fill 3848..4461
    // (at −300 ppm the servo sits at its limit, so the fill settles a little below the target).
    EXPECT_GE(r.min_fill, 4096u - 1500u);
    EXPECT_LE(r.max_fill, 4096u + 700u);
    EXPECT_GE(r.min_filtered, 4096.0 - 300.0);
    EXPECT_LE(r.max_filtered, 4096.0 + 400.0);
    // Over the last ten minutes the ratio averages the clock ratio to within half a ppm.
    EXPECT_NEAR(r.mean_ratio_ppm, c.virtual_ppm, 0.5);
}

INSTANTIATE_TEST_SUITE_P(
    Drift, BridgeCallbacksSoakSlow,
    ::testing::Values(SoakCase{"plus100_441", 100.0, hal::sim::FramesPerCallback::fixed(441)},
                      SoakCase{"minus100_1024_jitter", -100.0, hal::sim::FramesPerCallback::jitter(1024, 96, 7)},
                      SoakCase{"plus300_1024_jitter", 300.0, hal::sim::FramesPerCallback::jitter(1024, 96, 11)},
                      SoakCase{"minus300_441", -300.0, hal::sim::FramesPerCallback::fixed(441)}),
    [](const auto& test_info) { return std::string(test_info.param.name); });

}  // namespace
}  // namespace sonmerith::audio
