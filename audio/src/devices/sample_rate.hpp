#pragma once

// Forcing a device's nominal sample rate, for the measurement paths and the bridges.

#include "sonmerith/core/audio_error.hpp"
#include "sonmerith/hal/types.hpp"

#include <chrono>
#include <expected>

namespace sonmerith::audio {

// How long to wait for a device that accepted a rate to report it: 50 reads, 10 ms apart.
inline constexpr int kRateSettleAttempts = 50;
inline constexpr std::chrono::milliseconds kRateSettlePause{10};

// Sets the device's nominal rate to `rate_hz` and waits until the device reports it (within
// 1 Hz). A device already within 1 Hz is not written at all. Failures:
//   "could not set device sample rate to 48000 Hz (OSStatus -10851)"  the write is refused
//   "device did not switch to 48000 Hz"                               not reported in ~500 ms
// The rate stays as the device left it; nothing restores it. The waits go through the audio
// system's time source.
std::expected<void, core::AudioError> force_device_sample_rate(hal::ObjectId device, double rate_hz);

}  // namespace sonmerith::audio
