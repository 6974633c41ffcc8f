#pragma once

// The operations through which the commands, the tray and the start-up pass change
// system-wide correction. Each tests the switch where it must (before any lock or device
// read), gathers device lists and files before the lock, takes the executor's lock, lets the
// executor work, and answers the status taken while still holding the lock, or an error text.
//
// A settings save that does not reach the disk answers "systemwide persist error: {step}";
// what the executor keeps then is in systemwide_executor.hpp (a routing change stays, an
// intensity or dim amount change is not taken).
//
// Live values have one way in: set_live_op (and the three operations built on it: bypass with
// its re-route, the tray's dim and mono toggles) lets SystemwideExecutor::set_live store, save
// and push the value; the command rows call it with the value they read.
//
// Gated by the switch: enable, set_intensity, set_live_op with Gate::Switch (the mute command),
// toggle_dim, toggle_mono, engage_last. Take the lock whatever its state: disable (correction
// can always be turned off). All others answer kLockPoisonedText on a poisoned lock and change
// nothing.

#include "sonmerith/audio/live_param.hpp"
#include "sonmerith/commands/systemwide_handle.hpp"
#include "sonmerith/commands/systemwide_status.hpp"
#include "sonmerith/core/output_sel.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace sonmerith::commands {

using StatusAnswer = std::expected<SystemwideStatus, std::string>;
using OutcomeAnswer = std::expected<SelectProfileOutcome, std::string>;

// The fixed prefix of a failed re-route when bypass is turned off.
inline constexpr std::string_view kRerouteFailedPrefix = "could not route the Mac back to Sonmerith Audio: ";

StatusAnswer enable_op(const SystemwideHandle& handle, std::optional<std::string> profile, core::OutputSel output,
                       std::optional<std::int32_t> intensity, std::optional<std::string> current_default);
StatusAnswer disable_op(const SystemwideHandle& handle);
StatusAnswer select_output_op(const SystemwideHandle& handle, core::OutputSel output);
OutcomeAnswer select_profile_op(const SystemwideHandle& handle, std::string profile,
                                const std::vector<core::OutputSel>& available, std::optional<std::int32_t> intensity);
StatusAnswer set_intensity_op(const SystemwideHandle& handle, std::int32_t intensity,
                              std::optional<std::string> for_profile);

// Whether an operation first tests the switch.
enum class Gate { None, Switch };
// One live value through the executor's set_live, then the status.
StatusAnswer set_live_op(const SystemwideHandle& handle, audio::LiveParam param, Gate gate = Gate::None);
// Turning bypass off while running, after the watchdog saw the default output moved away
// twice, first makes the virtual device the default output again.
StatusAnswer set_bypass_op(const SystemwideHandle& handle, bool bypass);
// The tray's toggles: the flag inverted, gated by the switch.
StatusAnswer toggle_dim_op(const SystemwideHandle& handle);
StatusAnswer toggle_mono_op(const SystemwideHandle& handle);
// Engages the last active profile (from `data_dir`'s runtime/last_active.json, else the
// executor's own) on its remembered output when that is among the available pairs.
StatusAnswer engage_last_op(const SystemwideHandle& handle, const std::filesystem::path& data_dir);

// Every stereo pair of every output device, in device order; empty when devices cannot be
// listed. Nothing is filtered.
std::vector<core::OutputSel> available_pairs();

// The watchdog's probe, by a holder of the lock: records a bridge fault, tells the audio layer
// whether the default output is still the virtual device, and answers alive unless the output
// is missing or the bridge is dead. While not running it answers `output_present`.
bool bridge_liveness(Executor& executor, bool output_present);

}  // namespace sonmerith::commands
