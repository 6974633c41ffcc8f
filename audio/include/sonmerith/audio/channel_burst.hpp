#pragma once

// Which speaker is which: 1.5 s of pink noise on one speaker of the chosen pair while the other
// stays silent. Blocks its caller until the burst has played; it cannot be interrupted.

#include "sonmerith/core/audio_error.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <string_view>

namespace sonmerith::audio {

inline constexpr std::chrono::milliseconds kBurstLength{1500};

// `channel` 0 sounds on device channel `left`, 1 on `right`. The burst takes the next seed pair
// (using its first seed). Errors: those of opening the output unit; "initialize output unit",
// "set burst render callback", "start output unit"; nothing stays open after one.
std::expected<void, core::AudioError> play_channel_burst(std::string_view output_uid, std::uint8_t channel,
                                                         std::uint16_t left, std::uint16_t right);

}  // namespace sonmerith::audio
