#pragma once

// Small helpers shared by the engine's tests: random filters, well-formed profiles and engines
// owned through the C interface.

#include "sonmerith/engine/engine.hpp"
#include "sonmerith/testing/profile_writer.hpp"
#include "sonmerith/testing/temp_dir.hpp"
#include "sonmerith_engine.h"

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

namespace sonmerith::engine::test {

inline std::vector<float> random_taps(std::size_t count, std::uint32_t seed, float scale = 1.0f) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-scale, scale);
    std::vector<float> taps(count);
    for (auto& tap : taps) tap = dist(rng);
    return taps;
}

inline std::vector<testing::ProfileLevelTaps> random_levels(std::size_t levels, std::size_t taps, std::uint32_t seed) {
    std::vector<testing::ProfileLevelTaps> out;
    for (std::size_t k = 0; k < levels; ++k) {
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
    const auto path = dir / name;
    testing::write_profile(path, testing::make_profile(std::move(fields), std::move(levels), gains));
    return path;
}

// Metadata with the two gain keys the engine uses set, everything else at the writer's values.
inline testing::ProfileMetadataFields headroom_fields(float base_headroom_db, float bypass_attenuation_db) {
    testing::ProfileMetadataFields fields;
    fields.base_headroom_db = base_headroom_db;
    fields.bypass_attenuation_db = bypass_attenuation_db;
    return fields;
}

struct EngineDeleter {
    void operator()(SonmerithEngine* engine) const { sonmerith_engine_destroy(engine); }
};
using EnginePtr = std::unique_ptr<SonmerithEngine, EngineDeleter>;

inline EnginePtr create_engine(float rate = 48000.0f) { return EnginePtr(sonmerith_engine_create(rate)); }

}  // namespace sonmerith::engine::test
