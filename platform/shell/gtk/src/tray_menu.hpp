#pragma once

// Renders a tray menu value as a GTK menu for the AppIndicator, which exports it on the session
// bus. Clicks report the item's id; building a menu with ticked items reports none.

#include "sonmerith/shell/tray.hpp"

#include <functional>
#include <string_view>

typedef struct _GtkWidget GtkWidget;

namespace sonmerith::shell::gtk {

// A floating GtkMenu. `on_click` is copied into the menu and called on the UI thread.
GtkWidget* render_tray_menu(const TrayMenu& menu, std::function<void(std::string_view)> on_click);

}  // namespace sonmerith::shell::gtk
