#pragma once

// Setting a unit's channel map and proving the driver applied it: some drivers accept a map
// they do not apply, and a unit on such a device must be refused before any sound plays.

#include "sonmerith/core/audio_error.hpp"
#include "sonmerith/hal/types.hpp"

#include <cstdint>
#include <expected>
#include <span>

namespace sonmerith::audio {

// Sets the map on the output scope of `element` (0: output side, 1: input side), reads it back
// and compares. Errors (all `Device`):
//   "empty channel map"
//   "set channel map (4 channels): OSStatus -50"                        the write is refused
//   "read back channel map: OSStatus -50"                               the read is refused
//   "channel map read-back mismatch: wrote [-1, -1, 0, 1] got [0, 1, -1, -1] (16 bytes)"
std::expected<void, core::AudioError> set_channel_map(hal::UnitId unit, hal::Element element,
                                                      std::span<const std::int32_t> map);

}  // namespace sonmerith::audio
