// The whole bridge between the plug-in's virtual device and an output whose clock runs apart
// from it: after priming the output never runs dry, the ring never overflows, the fill stays in
// a narrow band around 4096 and the servo's ratio settles on the ratio of the two clocks. Each
// case runs one simulated hour on the manual clock; the resampler's cost (64 taps per output
// sample, two channels) makes that about half a minute of real time, hence the Slow suite.

#include "drift_bridge_fixture.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <numeric>
#include <ostream>
#include <string_view>

namespace sonmerith::audio::drift {
namespace {

using namespace std::chrono_literals;

struct SoakCase {
    const char* name;
    double output_ppm;  // the output's clock against the virtual device's
    hal::sim::FramesPerCallback output_frames;
};

void PrintTo(const SoakCase& c, std::ostream* os) { *os << c.name; }

class DriftBridgeSoakSlow : public test::DriftBridgeRig, public ::testing::WithParamInterface<SoakCase> {};

TEST_P(DriftBridgeSoakSlow, AnHourOfDriftStaysInBand) {
    const SoakCase& c = GetParam();
#ifdef SONMERITH_SANITIZED
    // The cases differ in clock numbers only, not in the code they run; a sanitized build, at a
    // fourth of the speed, runs the first and leaves the numbers to the development build.
    if (std::string_view(c.name) != "output_plus100_441") GTEST_SKIP() << "the development build runs this case";
#endif
    auto out = test::rig_device("soak.out", "Soak Output", {}, {2}, hal::transport::usb);
    out.clock_ppm = c.output_ppm;
    out.frames = c.output_frames;
    out.record_frames = 0;
    system->add_device(out);
    ASSERT_TRUE(start(std::nullopt, 0, 1, "soak.out"));
    system->start_test_player({std::vector<float>(48000, 0.25f), std::vector<float>(48000, -0.25f)});
    diag_spawn_printer(
        with_bridge([](const drift::DriftBridge& b) { return b.consumer->ring; }), [](std::string_view) {},
        std::chrono::hours(24));
    const auto underruns = drift_counters().underruns;
    const auto prerolls = drift_counters().prerolls;

    // The fill the output callback works with: the ring plus what the resampler holds beyond
    // its look-back.
    const auto fill = [](const drift::DriftBridge& b) {
        const std::size_t history = b.consumer->left_resampler.history_size();
        return b.consumer->ring->available() + (history > 31 ? history - 31 : 0);
    };
    std::uint64_t min_fill = ~std::uint64_t{0}, max_fill = 0;
    double min_filtered = 1e18, max_filtered = -1e18;
    std::vector<double> late_ratios;
    const auto real_start = std::chrono::steady_clock::now();
    for (auto t = 0ms; t < 60min; t += 100ms) {
        system->advance(100ms);
        if (t < 5min) continue;  // settling
        with_bridge([&](const drift::DriftBridge& b) {
            min_fill = std::min(min_fill, fill(b));
            max_fill = std::max(max_fill, fill(b));
            min_filtered = std::min(min_filtered, b.consumer->servo.filtered_fill());
            max_filtered = std::max(max_filtered, b.consumer->servo.filtered_fill());
            EXPECT_FALSE(b.consumer->priming);
        });
        if (t >= 30min) late_ratios.push_back(static_cast<double>(drift_counters().last_ratio_ppm));
    }
    const std::uint64_t overflows =
        with_bridge([](const drift::DriftBridge& b) { return b.consumer->ring->overflows(); });
    drift::stop_bridge();
    const double mean_ratio_ppm =
        std::accumulate(late_ratios.begin(), late_ratios.end(), 0.0) / static_cast<double>(late_ratios.size());
    const double clock_ratio_ppm = (1.0 / (1.0 + c.output_ppm * 1e-6) - 1.0) * 1e6;
    std::printf("%s: fill %llu..%llu, filtered %.1f..%.1f, ratio %.2f ppm (clocks %.2f ppm), %.1f s\n", c.name,
                static_cast<unsigned long long>(min_fill), static_cast<unsigned long long>(max_fill), min_filtered,
                max_filtered, mean_ratio_ppm, clock_ratio_ppm,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - real_start).count());

    EXPECT_EQ(drift_counters().prerolls - prerolls, 1u);
    EXPECT_EQ(drift_counters().underruns - underruns, 0u);
    EXPECT_EQ(overflows, 0u);
    // Measured after the first five minutes over the four cases (±100 and ±300 ppm, 441 and
    // 1024 ± 96 frames against the plug-in's 512): the fill seen between cycles 2529..4604
    // frames, the servo's filtered fill 3718..4361. The wide swings of the raw fill are the
    // blocks themselves; at ±300 ppm the servo works at its limit, so the fill settles a few
    // hundred frames off the target.
    EXPECT_GE(min_fill, 4096u - 1700u);
    EXPECT_LE(max_fill, 4096u + 700u);
    EXPECT_GE(min_filtered, 4096.0 - 450.0);
    EXPECT_LE(max_filtered, 4096.0 + 450.0);
    // Over the last half hour the ratio averages the clock ratio to within a ppm (the ratio is
    // read rounded to whole ppm, and the jittered blocks move it by some ppm either way).
    EXPECT_NEAR(mean_ratio_ppm, clock_ratio_ppm, 1.0);
}

INSTANTIATE_TEST_SUITE_P(
    Drift, DriftBridgeSoakSlow,
    ::testing::Values(SoakCase{"output_plus100_441", 100.0, hal::sim::FramesPerCallback::fixed(441)},
                      SoakCase{"output_minus100_1024_jitter", -100.0, hal::sim::FramesPerCallback::jitter(1024, 96, 7)},
                      SoakCase{"output_plus300_1024_jitter", 300.0, hal::sim::FramesPerCallback::jitter(1024, 96, 11)},
                      SoakCase{"output_minus300_441", -300.0, hal::sim::FramesPerCallback::fixed(441)}),
    [](const auto& test_info) { return std::string(test_info.param.name); });

}  // namespace
}  // namespace sonmerith::audio::drift
