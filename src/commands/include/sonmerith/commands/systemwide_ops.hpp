#pragma once

// The operations through which the commands, the tray and the start-up pass change
// system-wide correction. Each tests the switch where it must (before any lock or device
// read), gathers device lists and files before the lock, takes the executor's lock, lets the
// executor work, and answers the status taken while still holding the lock, or an error text.
//
// A settings save that does not reach the disk answers "systemwide persist error: {step}";
// what the executor keeps then is in systemwide_executor.hpp (a routing change stays, an
// intensity change is not taken).
//
// Gated by the switch: enable, set_intensity, set_mute, toggle_dim, toggle_mono, engage_last.
// Take the lock whatever its state: disable (correction can always be turned off). All others
// answer kLockPoisonedText on a poisoned lock and change nothing.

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
// Turning bypass off while running, after the watchdog saw the default output moved away
// twice, first makes the virtual device the default output again.
StatusAnswer set_bypass_op(const SystemwideHandle& handle, bool bypass);
StatusAnswer set_mute_op(const SystemwideHandle& handle, bool mute);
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

// The live flags a command may set, and how each reaches a running bridge. Stores the value,
// then, while running, pushes it; a failed push answers its text (the value stays stored).
std::expected<void, std::string> push_live(Executor& executor, const audio::LiveParam& param);

}  // namespace sonmerith::commands
