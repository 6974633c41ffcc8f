#pragma once

// The tray icon and its menu. A menu is a plain value tree; the shell renders it natively and
// reports clicks by item id. Building a menu whose items are ticked reports no click.

#include "sonmerith/shell/errors.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sonmerith::shell {

struct TrayMenuItem {
    enum class Kind { Normal, Check, Separator, Submenu };
    Kind kind = Kind::Normal;
    std::string id;                       // unique in the menu (disabled Normal items may share
                                          // one); empty only for separators
    std::string text;
    bool enabled = true;
    bool checked = false;                 // Check items only
    std::vector<TrayMenuItem> children;   // Submenu items only
};

struct TrayMenu {
    std::vector<TrayMenuItem> items;
};

// A built menu: checked once, shared with the shell for as long as anyone holds it.
using TrayMenuHandle = std::shared_ptr<const TrayMenu>;

// Checks a menu (ids present and unique, except that disabled Normal items may share one;
// children only on submenus; no check marks on other kinds) and freezes it. The error names the first faulty item's id.
std::expected<TrayMenuHandle, ShellError> build_tray_menu(TrayMenu menu);

// Finds an item by id anywhere in the tree.
const TrayMenuItem* find_tray_item(const TrayMenu& menu, std::string_view id);

// The one tray icon.
struct TraySpec {
    std::string id;  // "sonmerith-tray"
    std::vector<std::uint8_t> icon_png;  // drawn in its own colours
    TrayMenuHandle menu;  // may be null: an icon without a menu
    bool menu_on_left_click = true;
    std::string tooltip;
    // Called on the UI thread with the clicked item's id.
    std::function<void(std::string_view item_id)> on_click;
};

}  // namespace sonmerith::shell
