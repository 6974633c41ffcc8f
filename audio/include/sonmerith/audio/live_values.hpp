#pragma once

// The values of the running correction: what the executor keeps for the command layer, what
// each bridge remembers for the engines it builds later, and what every new engine receives.
// The executor saves only the intensity and the dim amount; the rest start from these
// defaults at every program start.
//
//   LiveValues live;                       // intensity 1, no bypass, dim amount −20 dB …
//   store(live, LiveParam::Intensity{12})  // live.intensity == 10
//   live_params(live)                      // Intensity(10), Bypass(false), … Mute(false)

#include "sonmerith/audio/live_param.hpp"

#include <array>
#include <cstdint>

namespace sonmerith::audio {

struct LiveValues {
    std::int32_t intensity = 1;  // 1..10, always through core::clamp_intensity
    bool bypass = false;
    bool mono = false;
    bool dim = false;
    bool mute = false;
    float output_gain_db = 0;      // kept within −100..+24 by its writers
    double dim_amount_db = -20.0;  // kept within −60..0 by its writers
    double bypass_trim_db = 0;     // kept within −6..+3 by its writers

    friend bool operator==(const LiveValues&, const LiveValues&) = default;
};

// The intensity 1..10 for any level (audio-core's clamp_intensity as the engines take it).
std::int32_t intensity_level(std::int64_t level);

// Stores one value into `live`; intensity is clamped to 1..10, the rest are stored as given.
void store(LiveValues& live, const LiveParam& param);

// What another profile taking over does to the live values, for the executor and a bridge's
// hot swap alike: the bypass trim was matched to the old profile's level, so the new one starts
// without one. Each caller decides whether the profile really changed.
void start_another_profile(LiveValues& live);

// Every value `live` holds, one of each alternative, in the variant's order: what a new engine
// or a new bridge receives. Storing them all into any LiveValues gives `live` back. Allocates
// nothing.
std::array<LiveParam, LiveParam::kinds> live_params(const LiveValues& live);

}  // namespace sonmerith::audio
