#pragma once

// What the tray shows, gathered in one capture, and the state and icon chosen from it.
//
// capture_snapshot doubles as the watchdog: while routing is engaging or engaged it runs the
// bridge liveness check under the executor lock, so a dead bridge or a vanished output is
// reverted on the tray's schedule even when no page polls; the routing copy is taken after the
// check, so the same capture already shows the result.
//
// Locks, in order: DriverProbeCache (the virtual device is probed at most once per 30 s across
// every capture), then SystemwideHandle (taken whatever its state), under it ACTION_NOTE and
// MISMATCH, each briefly.

#include "sonmerith/tray/menu_model.hpp"
#include "sonmerith/tray/menu_snapshot.hpp"
#include "sonmerith/tray/menu_tray_state.hpp"
#include "sonmerith/tray/tray_context.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace sonmerith::tray {

// A cached probe is used while fewer than 30 whole seconds have passed; a note is shown while
// fewer than 30 whole seconds have passed since it was set.
inline constexpr std::uint64_t kProbeCacheSeconds = 30;
inline constexpr std::uint64_t kActionNoteSeconds = 30;

// Blocking: lists the audio devices and may probe the driver.
MenuSnapshot capture_snapshot(TrayContext& context);

// First rule that applies: switch off → Off; idle → Off; engaging or reverting → Engaging;
// engaged with driver and output present → Off when bypassed, else Active; engaged otherwise →
// Alert.
TrayState choose_state(const MenuSnapshot& snapshot);

// Engaging and Alert as they are. Active and Off gain the dot while a mismatch is confirmed:
// steadily from 10 s on, before that in every even half-second (dot first).
TrayIcon choose_icon(TrayState state, std::optional<std::uint64_t> mismatch_age_ms);

// The tray log's line for a posted menu:
// watch state=Active icon=Active routing=Engaged { saved_output: Some("x") } active=Some("room")
//   bypass=false output_present=true plugin_mismatch=None   (one line)
std::string watch_line(TrayState state, TrayIcon icon, const MenuSnapshot& snapshot);

// Capture, model, state, icon, then apply, without comparing or logging. The click workers
// call it after every action.
void refresh(const std::shared_ptr<TrayContext>& context);

}  // namespace sonmerith::tray
