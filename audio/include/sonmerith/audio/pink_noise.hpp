#pragma once

// Pink noise for checking speakers: a continuous noise on both speakers of the chosen pair
// (a session that runs until its handle is stopped), generated in the render callback from a
// small deterministic generator.
//
// Every noise started in a run, continuous or burst, takes the next seed pair, so no two
// signals of a run start from the same state and the same sequence of calls in a new run
// plays identical noise.

#include "sonmerith/core/audio_error.hpp"
#include "sonmerith/core/measurement_records.hpp"

#include <cstdint>
#include <expected>
#include <string_view>
#include <utility>

namespace sonmerith::audio {

// One noise channel: a SplitMix64 sequence of uniform white samples shaped to pink by the
// refined Paul Kellet filter, then lowered to about −29 dBFS RMS (sample peaks near −17 dBFS).
class PinkNoiseGenerator {
public:
    explicit PinkNoiseGenerator(std::uint64_t seed) : rng_(seed) {}

    // The next output sample. Real-time safe.
    float next();

private:
    std::uint64_t rng_;
    double b0_ = 0, b1_ = 0, b2_ = 0, b3_ = 0, b4_ = 0, b5_ = 0, b6_ = 0;
};

// The seed counter's value before the first noise of a run; each noise advances it by 2.
inline constexpr std::uint64_t kInitialNoiseSeed = 0x5EEDC0FFEEull;

// The two generator seeds derived from one counter value: (value × φ, (value XOR 0xA5A5A5A5) × φ)
// with φ = 0x9E3779B97F4A7C15 and wrap-around multiplication.
std::pair<std::uint64_t, std::uint64_t> seed_pair(std::uint64_t counter_value);

// Takes the process-wide counter's value (advancing it by 2, atomically) and answers its pair.
std::pair<std::uint64_t, std::uint64_t> next_seed_pair();

// Plays independent pink noises on device channels `left` and `right` of the output device
// until stop_mic_meter(handle). Errors are those of opening the output unit and
// "initialize output unit", "set pink render callback", "start output unit"; after a failure
// nothing stays open and nothing is registered.
std::expected<core::PlaybackHandle, core::AudioError> play_pink_noise(std::string_view output_uid, std::uint16_t left,
                                                                      std::uint16_t right);

}  // namespace sonmerith::audio
