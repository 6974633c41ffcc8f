#pragma once

// Handing one control value to the running drift bridge.
//
// The bridge stores the value (so that every engine it builds later gets it too) and passes it
// to its engine, if it has one; the engine's setters take effect from its next block. Intensity
// is clamped to 1..10 and never rebuilds anything: the engine switches level itself.
//
// One value does more: turning bypass off while the engine is held in bypass after a failed
// rate rebuild retries the rebuild at the output's current rate.
//
//   apply_live_param(LiveParam::Intensity{12})   → the engine plays level 10
//   apply_live_param(LiveParam::Bypass{false})   → after a failed rebuild: rebuilt, or
//       "correction could not rebuild at 44100 Hz (audio device error: failed to load profile: …)"

#include "sonmerith/audio/live_param.hpp"
#include "sonmerith/core/audio_error.hpp"

#include <expected>

namespace sonmerith::audio::drift {

// Fails with the device error "systemwide drift bridge not running" without a bridge.
std::expected<void, core::AudioError> apply_live_param(const LiveParam& param);

}  // namespace sonmerith::audio::drift
