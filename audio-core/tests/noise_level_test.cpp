/*
 * Checks that pre_sweep_noise_db gives the RMS level of a block in decibels, with 1.0 as 0 dB and
 * -240 for an empty or silent block.
 */
#include "sonmerith/core/noise_level.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <numbers>
#include <vector>

namespace sonmerith::core {
namespace {

TEST(NoiseLevel, LevelsInDecibelsFullScale) {
    EXPECT_EQ(pre_sweep_noise_db({}), -240.0f);
    EXPECT_EQ(pre_sweep_noise_db(std::vector<float>(4800, 0.0f)), -240.0f);

    std::vector<float> square(4800);
    for (std::size_t i = 0; i < square.size(); ++i) square[i] = i % 2 ? 1.0f : -1.0f;
    EXPECT_EQ(pre_sweep_noise_db(square), 0.0f);

    std::vector<float> sine(48000);
    for (std::size_t i = 0; i < sine.size(); ++i)
        sine[i] = static_cast<float>(std::sin(2.0 * std::numbers::pi * 1000.0 * static_cast<double>(i) / 48000.0));
    EXPECT_NEAR(pre_sweep_noise_db(sine), -3.0103f, 1e-3f);

    EXPECT_NEAR(pre_sweep_noise_db(std::vector<float>(1000, 0.1f)), -20.0f, 1e-4f);
    // The mean square is 4e-12 / 4 = 1e-12, so the RMS is 1e-6, or -120 dB.
    EXPECT_NEAR(pre_sweep_noise_db(std::vector<float>{0.0f, 0.0f, 0.0f, 2e-6f}), -120.0f, 1e-3f);
}

}  // namespace
}  // namespace sonmerith::core
