#include "sonmerith/core/drift_servo.hpp"

#include "sonmerith/testing/process.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace sonmerith::core {
namespace {

TEST(DriftServo, FirstMeasurementIsTakenUnfiltered) {
    DriftServo servo;
    EXPECT_FALSE(servo.initialised());
    EXPECT_EQ(servo.filtered_fill(), 4096.0);

    const double ratio = servo.update(512, 4196.0);
    EXPECT_TRUE(servo.initialised());
    EXPECT_EQ(servo.filtered_fill(), 4196.0);
    EXPECT_EQ(servo.integrator(), 51200.0);  // 1e-4 + 9.984e-9 is inside the limit: committed
    EXPECT_EQ(ratio, 1.000100009984);

    // The second measurement goes through the low-pass filter: 4196 + 0.02 × (4296 − 4196).
    servo.update(512, 4296.0);
    EXPECT_EQ(servo.filtered_fill(), 4198.0);
}

TEST(DriftServo, OutputBeyondTheLimitFreezesTheIntegrator) {
    DriftServo servo;
    EXPECT_EQ(servo.update(512, 5000.0), 1.0003);  // 904e-6 exceeds 300e-6 with error > 0
    EXPECT_EQ(servo.integrator(), 0.0);

    // Far above the target for a long time: the ratio stays saturated and the integrator
    // does not wind up, so the ratio falls at once when the fill comes back.
    for (int i = 0; i < 10000; ++i) EXPECT_EQ(servo.update(512, 50000.0), 1.0003);
    EXPECT_EQ(servo.integrator(), 0.0);
    servo.reset();
    EXPECT_LT(servo.update(512, 4000.0), 1.0);
}

TEST(DriftServo, ResetReturnsToTheStartingState) {
    DriftServo servo;
    for (int i = 0; i < 50; ++i) servo.update(512, 4300.0);
    servo.reset();
    EXPECT_FALSE(servo.initialised());
    EXPECT_EQ(servo.filtered_fill(), 4096.0);
    EXPECT_EQ(servo.integrator(), 0.0);
    EXPECT_EQ(servo.update(512, 4196.0), 1.000100009984);  // as from fresh
}

TEST(DriftServo, NegativeOrNotANumberMaximumDeviationPinsTheRatio) {
    for (double bad : {-5.0, std::numeric_limits<double>::quiet_NaN()}) {
        DriftServo servo({.max_deviation_ppm = bad});
        EXPECT_EQ(servo.update(512, 9000.0), 1.0);
        EXPECT_EQ(servo.update(512, 10.0), 1.0);
    }
}

// An independent model of the controller, written from its description in plain Python, is
// driven through the same fill trajectory for several settings; every ratio, filtered fill and
// integrator must agree bit for bit. Numbers cross in hexadecimal float form, exactly.
constexpr const char* kReferenceServo = R"py(
import sys
lines = sys.stdin.read().split("\n")
target, kp, ki, alpha, ppm = (float.fromhex(v) for v in lines[0].split())
filtered, integ, init = target, 0.0, False
for line in lines[1:]:
    if not line.strip():
        continue
    frames, measured = line.split()
    frames, measured = int(frames), float.fromhex(measured)
    if init:
        filtered = filtered + alpha * (measured - filtered)
    else:
        filtered, init = measured, True
    err = filtered - target
    maxdev = ppm * 1e-6
    cand = integ + float(frames) * err
    u = ki * cand + kp * err
    if not ((u > maxdev and err > 0) or (u < -maxdev and err < 0)):
        integ = cand
    if ki != 0:
        b = maxdev / abs(ki)
        integ = min(max(integ, -b), b)
    out = min(max(kp * err + ki * integ, -maxdev), maxdev)
    print((1 + out).hex(), filtered.hex(), integ.hex())
)py";

std::string hex(double v) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%a", v);
    return buffer;
}

TEST(DriftServo, MatchesAnIndependentModelAlongATrajectory) {
    // Rising through the target, far above it, below it, a noisy stretch and empty blocks.
    std::vector<std::pair<std::uint64_t, double>> steps;
    for (int i = 0; i < 200; ++i) steps.emplace_back(512, 4096.0 + 3.0 * i);
    for (int i = 0; i < 100; ++i) steps.emplace_back(256, 20000.0);
    for (int i = 0; i < 300; ++i) steps.emplace_back(1024, 1500.0 + (i % 7) * 11.0);
    for (int i = 0; i < 400; ++i) steps.emplace_back(480 + i % 64, 4046.0 + (i * 37) % 101);
    for (int i = 0; i < 50; ++i) steps.emplace_back(0, 4500.0);

    const std::vector<DriftServoSettings> settings{
        {},                                                    // the bridge's values
        {.integral_gain = 0.0},                                // integrator never clamped
        {.integral_gain = -4e-12, .max_deviation_ppm = 50.0},  // the clamp can bite
        {.proportional_gain = 2e-5, .integral_gain = 1e-9, .smoothing = 0.5},
        {.max_deviation_ppm = 0.0},
    };
    const auto python = testing::numpy_python();
    int integrator_clamped = 0;
    for (const auto& s : settings) {
        std::ostringstream input;
        input << hex(s.target_fill) << ' ' << hex(s.proportional_gain) << ' ' << hex(s.integral_gain) << ' '
              << hex(s.smoothing) << ' ' << hex(s.max_deviation_ppm) << '\n';
        for (const auto& [frames, fill] : steps) input << frames << ' ' << hex(fill) << '\n';
        const auto result = testing::run_process({python.string(), "-c", kReferenceServo}, input.str());
        ASSERT_EQ(result.exit_code, 0) << result.err;

        std::istringstream expected(result.out);
        DriftServo servo(s);
        for (std::size_t i = 0; i < steps.size(); ++i) {
            std::string ratio, filtered, integrator;
            ASSERT_TRUE(expected >> ratio >> filtered >> integrator) << "step " << i;
            const double r = servo.update(steps[i].first, steps[i].second);
            ASSERT_EQ(r, std::strtod(ratio.c_str(), nullptr)) << "step " << i;
            ASSERT_EQ(servo.filtered_fill(), std::strtod(filtered.c_str(), nullptr)) << "step " << i;
            ASSERT_EQ(servo.integrator(), std::strtod(integrator.c_str(), nullptr)) << "step " << i;
            if (s.integral_gain != 0.0 &&
                std::abs(servo.integrator()) == s.max_deviation_ppm * 1e-6 / std::abs(s.integral_gain))
                ++integrator_clamped;
        }
    }
    EXPECT_GT(integrator_clamped, 0) << "the trajectory should drive an integrator into its bound";
}

TEST(DriftServo, WithoutIntegralGainTheIntegratorIsNeverClamped) {
    DriftServo servo({.integral_gain = 0.0});
    // Error 100 stays inside the limit (1e-4 < 3e-4), so every block is integrated.
    for (int i = 0; i < 100000; ++i) servo.update(512, 4196.0);
    EXPECT_EQ(servo.integrator(), 100000.0 * 512.0 * 100.0);  // far beyond 300e-6 / 1.95e-13
}

}  // namespace
}  // namespace sonmerith::core
