/*
 * Validates a tray menu description, freezes it into a shared immutable object, and looks items up
 * by id. One map of ids is passed through the whole recursion, so an id used in one submenu also
 * clashes with the same id in another. The lookup walks the tree in the same depth-first order and
 * returns the first match, which the validation makes the sole match for every id that may not
 * repeat.
 */
#include "sonmerith/shell/tray.hpp"

#include <fmt/core.h>

#include <map>

namespace sonmerith::shell {
namespace {

// Plain items that cannot be clicked (several detail lines, say) may share an id: no click
// ever names them. Every other id names one item.
bool may_repeat(const TrayMenuItem& item) { return item.kind == TrayMenuItem::Kind::Normal && !item.enabled; }

std::expected<void, ShellError> check_items(const std::vector<TrayMenuItem>& items, std::map<std::string, bool>& seen) {
    for (const auto& item : items) {
        using Kind = TrayMenuItem::Kind;
        if (item.kind == Kind::Separator) {
            if (!item.children.empty()) {
                return std::unexpected(ShellError{"a menu separator cannot hold items"});
            }
            // The id of a separator is neither required nor recorded, and the lookup skips it too.
            continue;
        }
        if (item.id.empty()) {
            return std::unexpected(ShellError{fmt::format("menu item \"{}\" has no id", item.text)});
        }
        // try_emplace keeps the earlier entry, so both sides of a clash can be judged: two
        // disabled normal items may share "detail", but a disabled one followed by an enabled one
        // is refused.
        const auto [earlier, first] = seen.try_emplace(item.id, may_repeat(item));
        if (!first && !(earlier->second && may_repeat(item))) {
            return std::unexpected(ShellError{fmt::format("menu item id `{}` is used twice", item.id)});
        }
        if (item.kind != Kind::Submenu && !item.children.empty()) {
            return std::unexpected(ShellError{fmt::format("menu item `{}` holds items but is no submenu", item.id)});
        }
        if (item.kind != Kind::Check && item.checked) {
            return std::unexpected(
                ShellError{fmt::format("menu item `{}` has a check mark but is no check item", item.id)});
        }
        if (auto nested = check_items(item.children, seen); !nested) return nested;
    }
    return {};
}

const TrayMenuItem* find_in(const std::vector<TrayMenuItem>& items, std::string_view id) {
    for (const auto& item : items) {
        if (item.kind != TrayMenuItem::Kind::Separator && item.id == id) return &item;
        if (auto* found = find_in(item.children, id)) return found;
    }
    return nullptr;
}

}  // namespace

// The menu is moved into the handle only after the check has passed; the first error found ends
// the build.
std::expected<TrayMenuHandle, ShellError> build_tray_menu(TrayMenu menu) {
    std::map<std::string, bool> seen;
    if (auto checked = check_items(menu.items, seen); !checked) {
        return std::unexpected(checked.error());
    }
    return std::make_shared<const TrayMenu>(std::move(menu));
}

// The result points into `menu` and is valid only while that menu lives; it is null when no item
// has the id.
const TrayMenuItem* find_tray_item(const TrayMenu& menu, std::string_view id) { return find_in(menu.items, id); }

}  // namespace sonmerith::shell
