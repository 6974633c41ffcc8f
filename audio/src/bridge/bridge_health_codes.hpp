#pragma once

// How the engine-health cell of bridge_health.cpp encodes a degradation: one byte, so that the
// cell is one lock-free atomic.

#include "sonmerith/audio/bridge_health.hpp"

#include <cstdint>
#include <optional>

namespace sonmerith::audio {

namespace engine_health {
inline constexpr std::uint8_t healthy = 0;
inline constexpr std::uint8_t rate_rebuild_failed = 1;
inline constexpr std::uint8_t default_output_moved = 2;
}  // namespace engine_health

// 1 gives RateRebuildFailed, 2 DefaultOutputMoved, any other value none.
std::optional<EngineDegradation> degradation_of_code(std::uint8_t code);

}  // namespace sonmerith::audio
