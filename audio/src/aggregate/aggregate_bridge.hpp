#pragma once

// The aggregate-device bridge: the older way of carrying the computer's sound from the
// virtual device through the correction engine to the chosen output. It asks the platform for
// a private aggregate of the virtual device and the output (the output is the clock master,
// the virtual device is drift-compensated) and runs one device callback on it
// (aggregate_bridge_callback.hpp).
//
// Compared with the drift bridge it checks no rate and leaves the virtual device's rate alone,
// has no ring, resampler or servo, cannot hot-swap a profile, and hands the default output
// back without searching for a fallback. Its liveness is always undetermined: it is reverted
// only when its output device disappears.
//
// At most one aggregate bridge exists; it lives in a process-wide slot. Start, stop and live
// values take the slot (callers hold the executor's lock first); the rate-rebuild thread
// (aggregate_bridge_rebuild.hpp) takes it alone.
//
// Bridge health (bridge_health.hpp): the callback raises the meters; rebuilds set the engine
// degradation; a started engine sets the trim ceiling and stopping clears it. Resetting meters
// and health around a start or stop is the caller's business.

#include "sonmerith/audio/line_sink.hpp"
#include "sonmerith/audio/live_param.hpp"
#include "sonmerith/core/audio_error.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace sonmerith::audio::aggregate {

// Starts the bridge on the output with this UID, writing the virtual device's left and right
// channels to the output's channels `ch_l` and `ch_r` (0-based). With a profile path the sound
// is corrected by an engine at the aggregate's rate with `intensity` (clamped to 1..10);
// without one it passes through unchanged. With `switch_default` the virtual device becomes
// the default output, and the output to hand back at stop is remembered.
//
// Failures, each after undoing what was done (listener, callback, engine, aggregate), with the
// default output left as it was:
//   Device "systemwide bridge already running"            (the running bridge is untouched)
//   Device "enumerate devices: …", DeviceNotFound (UID)   the virtual device or the output is missing
//   Device "AudioHardwareCreateAggregateDevice failed (OSStatus …)"
//   Device "profile path has a NUL byte"
//   Device "failed to load profile: {path}"
//   Device "AudioDeviceCreateIOProcID failed (OSStatus …)"
//   Device "AudioDeviceStart failed (OSStatus …)"
// Diagnostic lines ("[sonmerith systemwide] …") go to `log` for the bridge's whole life.
std::expected<void, core::AudioError> start_bridge(std::string_view output_uid, std::uint16_t ch_l, std::uint16_t ch_r,
                                                   const std::optional<std::string>& profile_path,
                                                   std::int32_t intensity, bool switch_default,
                                                   LineSink log = standard_error_lines());

// Stops the bridge if one runs: hands the saved default output back (whatever the platform
// answers), removes the listener and the callback, frees the engine and the aggregate. Always
// clears the trim ceiling. Never fails.
void stop_bridge();

// Remembers the value for later engines and hands it to the running engine. Intensity is
// clamped to 1..10. Turning bypass off after a failed rate rebuild builds the engine afresh at
// the aggregate's present rate instead. Failures:
//   Device "systemwide bridge not running"
//   Device "no correction profile is loaded — re-engage systemwide to rebuild"
//   Device "profile path has a NUL byte"
//   Device "correction could not rebuild at 44100 Hz (profile failed to load)"
//   Device "AudioDeviceStop failed (OSStatus …)"   the callback could not be stopped for the
//                                                  rebuild; the old engine keeps running
std::expected<void, core::AudioError> apply_live_param(const LiveParam& param);

}  // namespace sonmerith::audio::aggregate
