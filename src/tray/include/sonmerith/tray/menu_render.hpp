#pragma once

// The menu model as the tray icon's native menu, and the tasks that install it.
//
// Ids: "sm:status", "sm:status-detail", "sm:action-off" / "-on" / "-engage", "sm:create-hint",
// "sm:section:{label}", "sm:profile:{gen}:{row}", "sm:output:{gen}:{row}", "sm:intensity" with
// "sm:intensity:1" … "sm:intensity:10", "sm:dim", "sm:mono", "sm:open", "sm:quit". Profile and
// output rows are numbered separately from 0; a click finds its row through the TrayRowMaps of
// the render that made it, and a click carrying another generation is stale.
//
// apply and apply_icon may be called from any thread: they post a task and return. The tasks
// run on the UI thread, in post order, the only thread that changes the native menu and icon.

#include "sonmerith/shell/errors.hpp"
#include "sonmerith/shell/tray.hpp"
#include "sonmerith/tray/menu_model.hpp"
#include "sonmerith/tray/menu_tray_state.hpp"
#include "sonmerith/tray/tray_context.hpp"

#include <cstdint>
#include <expected>
#include <memory>

namespace sonmerith::tray {

inline constexpr char kTrayId[] = "sonmerith-tray";

struct RenderedMenu {
    shell::TrayMenuHandle menu;
    TrayRowMaps rows;
};

// The native menu of `model` at generation `gen`. The first entry that cannot be made ends the
// render with the shell's error; nothing partial is kept.
std::expected<RenderedMenu, shell::ShellError> render_menu(const MenuModel& model, std::uint64_t gen);

// Posts: take a generation, render, and on success replace TrayMaps, install the menu and retain
// it; on failure "[sonmerith tray] menu render failed: {error}" and the old menu and rows stay.
// The icon is set either way. Without a built tray icon the task does nothing.
void apply(const std::shared_ptr<TrayContext>& context, MenuModel model, TrayIcon icon);

// Posts: set the icon alone.
void apply_icon(const std::shared_ptr<TrayContext>& context, TrayIcon icon);

// Keeps `menu` alive among the 64 most recently installed ones (the oldest is released).
void retain_menu(TrayContext& context, shell::TrayMenuHandle menu);

}  // namespace sonmerith::tray
