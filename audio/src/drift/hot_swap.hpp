#pragma once

// Another profile for the running drift bridge without stopping the sound.
//
// A new engine is built beside the running one, configured with the remembered live values and
// published with one atomic exchange; the output switches at a block boundary, without a
// crossfade (the new engine starts with its own filter state). The old engine is freed once
// the output callback has started twice more, which proves that the call that may have loaded
// the old pointer has finished. The wait polls every 5 ms, at most 60 times. When the output
// device stopped calling (unplugged, stalled), the old engine is parked instead of freed: a
// callback stuck inside the device may still hold it. Parked engines go once the callbacks are
// stopped or have provably moved past them, at the latest when the bridge stops or rebuilds.

#include "drift/drift_bridge.hpp"
#include "sonmerith/core/audio_error.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>

namespace sonmerith::audio::drift {

inline constexpr std::chrono::milliseconds kSwapPollInterval{5};
inline constexpr int kSwapPolls = 60;

// Loads the profile at `path` at `intensity` (clamped to 1..10) into the running bridge.
// Failures: SwapUnavailable "systemwide drift bridge not running" or "drift bridge is
// passthrough (no engine to swap)", which the executor answers with a bridge restart; the load
// failure of build_engine, with the old profile still playing.
std::expected<void, core::AudioError> swap_profile(const std::string& path, std::int32_t intensity);

// Publishes `next` as the bridge's engine and frees the one it replaces as described above.
// The caller holds the slot.
void hand_over_engine(DriftBridge& bridge, EngineHandle next);

}  // namespace sonmerith::audio::drift
