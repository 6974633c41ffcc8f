/*
 * Makes repeatable test data: random_levels() draws its taps through random_taps(), and
 * write_profile_file() turns such levels into a file on disk for tests that load by path.
 */
#pragma once

// Small builders shared by the engine's tests: random filters and well-formed profiles.

#include "sonmerith/testing/profile_writer.hpp"
#include "sonmerith/testing/temp_dir.hpp"

#include <cstdint>
#include <random>
#include <vector>

namespace sonmerith::engine::test {

// The same seed gives the same taps again, so a test can rebuild its expected values. Values lie
// between -scale and scale, and `scale` must not be negative.
inline std::vector<float> random_taps(std::size_t count, std::uint32_t seed, float scale = 1.0f) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-scale, scale);
    std::vector<float> taps(count);
    for (auto& tap : taps) tap = dist(rng);
    return taps;
}

inline std::vector<testing::ProfileLevelTaps> random_levels(std::size_t levels, std::size_t taps,
                                                            std::uint32_t seed) {
    std::vector<testing::ProfileLevelTaps> out;
    for (std::size_t k = 0; k < levels; ++k) {
        // Level k uses the seeds seed + 2k and seed + 2k + 1, so no two channels share one and a
        // mix-up of channels or levels shows.
        out.push_back({random_taps(taps, seed + 2 * static_cast<std::uint32_t>(k)),
                       random_taps(taps, seed + 2 * static_cast<std::uint32_t>(k) + 1)});
    }
    return out;
}

// Writes a well-formed profile into `dir` and returns its path.
inline std::filesystem::path write_profile_file(const testing::TempDir& dir, std::string_view name,
                                                testing::ProfileMetadataFields fields,
                                                std::vector<testing::ProfileLevelTaps> levels,
                                                std::array<float, 10> gains = {}) {
    // With `gains` left out, all ten are 0 dB.
    const auto path = dir / name;
    testing::write_profile(path, testing::make_profile(std::move(fields), std::move(levels), gains));
    return path;
}

}  // namespace sonmerith::engine::test
