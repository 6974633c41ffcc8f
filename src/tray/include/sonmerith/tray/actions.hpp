#pragma once

// What a click on a tray menu entry does.
//
// "sm:open" and "sm:quit" are handled at once on the UI thread (show the main window; end the
// program with exit code 0, whose exit steps decide about reverting). Every other id runs on a
// short-lived worker thread:
//   1. tray log "event {id}"
//   2. the action (below), through the same system-wide operations the commands use
//   3. success clears the note; failure E writes "[sonmerith tray] {id} failed: {E}" to
//      standard error, "event {id} FAILED: {E}" to the tray log and sets the note for the id
//   4. refresh, so the menu shows the result at once
// A worker that cannot be started is reported as a failed action (lines and note); the next
// watcher pass shows it.
//
// Actions, by id (byte for byte, first match):
//   sm:dim, sm:mono                 toggle
//   sm:action-on / sm:action-off    bypass off / on
//   sm:action-engage                engage the last profile; "nothing to engage — no usable
//                                   output or profile" when routing does not start
//   sm:intensity:{n}                n as a signed 32-bit decimal ("+" or "-" allowed), passed on
//                                   as parsed; "bad intensity id {id}" otherwise
//   sm:profile:{gen}:{row}          the profile hop: a row of a replaced menu is dropped (logged,
//                                   success), a row beyond the rows fails "stale profile row";
//                                   a committed hop reports the last active profile
//   sm:output:{gen}:{row}           likewise with "stale output row"
//   anything else                   nothing, success
// Ids inside the failure texts are in diagnostic form (quoted, escaped).

#include "sonmerith/tray/tray_context.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace sonmerith::tray {

inline constexpr std::string_view kNothingToEngageText = "nothing to engage — no usable output or profile";

// The click handler installed on the tray icon (UI thread; never blocks).
void on_menu_event(const std::shared_ptr<TrayContext>& context, std::string_view id);

// Blocking; runs on the click worker.
std::expected<void, std::string> handle_correction_action(TrayContext& context, std::string_view id);

// "{gen}:{row}", each an optional "+" and decimal digits fitting 64 bits; none otherwise.
std::optional<std::pair<std::uint64_t, std::uint64_t>> parse_gen_idx(std::string_view text);

// The note the menu shows after the action of `id` failed.
std::string action_note_for(std::string_view id);

// Stores the note with the time now, or clears it.
void set_action_note(std::optional<std::string> text);

}  // namespace sonmerith::tray
