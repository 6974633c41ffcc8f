#pragma once

// The background level before a sweep: one input channel recorded for a given time, answered
// as a level in dB relative to full scale. Blocks its caller; registers nothing.

#include "sonmerith/core/audio_error.hpp"
#include "sonmerith/core/measurement_records.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <string_view>

namespace sonmerith::audio {

// Samples kept of a measurement of `seconds`: the time limited to 0 … 60 s (not-a-number
// counts as 0) × 48000, rounded up.
std::uint64_t noise_frames(float seconds);

// How long a measurement of `seconds` records: max(seconds, 0) + 0.2 s in single precision
// (not-a-number: 0.2 s). A time too long to express, infinite included, saturates at the
// longest wait the clock can express.
std::chrono::nanoseconds noise_wait(float seconds);

// Records for noise_wait(seconds) and keeps the first noise_frames(seconds) samples. A device
// that delivers nothing gives −240 dB. Errors: those of opening the input unit;
// "initialize input unit", "set noise callback", "start input unit".
std::expected<core::NoiseResult, core::AudioError> measure_pre_sweep_noise(std::string_view input_uid,
                                                                           std::uint16_t input_channel, float seconds);

}  // namespace sonmerith::audio
