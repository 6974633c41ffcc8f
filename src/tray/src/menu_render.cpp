/*
 * Turns a menu model into a shell menu and puts it on the tray. apply and apply_icon only post a
 * closure, so the watcher and the click workers can call them from their own threads. On the UI
 * thread apply's closure takes a new generation, builds the menu, publishes its rows in
 * context.maps, installs it and keeps its handle in the ring. Rows are published only after a
 * successful build, so a failed render leaves the old menu and its rows matching.
 */
#include "sonmerith/tray/menu_render.hpp"

#include "sonmerith/core/overloaded.hpp"
#include "sonmerith/tray/icons.hpp"

#include <fmt/core.h>

namespace sonmerith::tray {
namespace {

using Item = shell::TrayMenuItem;
using ItemKind = shell::TrayMenuItem::Kind;

Item plain(std::string id, std::string text, bool enabled) {
    return Item{ItemKind::Normal, std::move(id), std::move(text), enabled, false, {}};
}

Item check(std::string id, std::string text, bool enabled, bool checked) {
    return Item{ItemKind::Check, std::move(id), std::move(text), enabled, checked, {}};
}

// These texts must equal the ones handle_correction_action compares with; an id it does not know
// is accepted there without doing anything.
const char* toggle_id(ToggleAction action) {
    switch (action) {
        case ToggleAction::Off: return "sm:action-off";
        case ToggleAction::On: return "sm:action-on";
        case ToggleAction::Engage: return "sm:action-engage";
    }
    return "sm:action-off";
}

Item intensity_submenu(const MenuItem::Intensity& intensity) {
    Item submenu{ItemKind::Submenu, "sm:intensity", fmt::format("Intensity: {}", intensity.value),
                 intensity.enabled, false,          {}};
    // The levels themselves are always enabled; the submenu's own flag decides whether they can be
    // reached. A value outside 1 to 10 leaves no level checked.
    for (int level = 1; level <= 10; ++level) {
        submenu.children.push_back(
            check(fmt::format("sm:intensity:{}", level), std::to_string(level), true, level == intensity.value));
    }
    return submenu;
}

}  // namespace

// Touches no shared state: the ids and the returned rows carry the same generation, and the caller
// publishes the rows once the menu exists.
std::expected<RenderedMenu, shell::ShellError> render_menu(const MenuModel& model, std::uint64_t gen) {
    shell::TrayMenu menu;
    TrayRowMaps rows;
    rows.gen = gen;
    for (const MenuItem& entry : model.items) {
        menu.items.push_back(std::visit(
            core::Overloaded{
                [](const MenuItem::Status& item) { return plain("sm:status", item.label, false); },
                [](const MenuItem::Info& item) { return plain("sm:status-detail", item.label, false); },
                [](const MenuItem::Toggle& item) { return plain(toggle_id(item.action), item.label, item.enabled); },
                [](const MenuItem::Hint& item) { return plain("sm:create-hint", item.label, false); },
                [](const MenuItem::Separator&) { return Item{ItemKind::Separator, {}, {}, true, false, {}}; },
                [](const MenuItem::Header& item) {
                    return plain(fmt::format("sm:section:{}", item.label), item.label, false);
                },
                [&](const MenuItem::Profile& item) {
                    // The size before the push is the index of the new row. In generation 7 the
                    // third profile gets "sm:profile:7:2" and is found at rows.profiles[2].
                    const std::size_t row = rows.profiles.size();
                    rows.profiles.push_back(item.id);
                    return check(fmt::format("sm:profile:{}:{}", gen, row), item.label, true, item.checked);
                },
                [&](const MenuItem::Output& item) {
                    // Outputs are numbered from 0 on their own, apart from the profiles; the kind
                    // in the id tells menu_row's caller which list to use.
                    const std::size_t row = rows.outputs.size();
                    rows.outputs.push_back(item.sel);
                    return check(fmt::format("sm:output:{}:{}", gen, row), item.label, true, item.checked);
                },
                [](const MenuItem::Intensity& item) { return intensity_submenu(item); },
                [](const MenuItem::Check& item) {
                    return check(item.kind == CheckKind::Dim ? "sm:dim" : "sm:mono", item.label, item.enabled,
                                 item.checked);
                },
                [](const MenuItem::Open& item) { return plain("sm:open", item.label, true); },
                [](const MenuItem::Quit& item) {
                    return plain("sm:quit", item.detail ? item.label + "    " + *item.detail : item.label, true);
                },
            },
            entry.value));
    }
    auto built = shell::build_tray_menu(std::move(menu));
    // On failure the rows gathered so far are discarded with the menu.
    if (!built) return std::unexpected(built.error());
    return RenderedMenu{std::move(*built), std::move(rows)};
}

// The model is moved into the closure because the call returns before the closure has to run.
void apply(const std::shared_ptr<TrayContext>& context, MenuModel model, TrayIcon icon) {
    // A failed post is dropped: the next pass or refresh posts again.
    (void)context->shell->post([context, model = std::move(model), icon] {
        // Tested when the closure runs, not when it is posted, because the icon may be built in
        // between. A skipped run uses up no generation.
        if (!context->icon_built.load()) return;
        // Taken before the build, so a failed render leaves a gap in the numbers. That does no
        // harm, since generations are compared only for equality.
        const std::uint64_t gen = context->generation->next.fetch_add(1);
        if (auto rendered = render_menu(model, gen); !rendered) {
            // The old menu stays in place, but the icon below is still updated.
            context->err(fmt::format("[sonmerith tray] menu render failed: {}", rendered.error().message));
        } else {
            {
                // The rows go in before the menu, so a click on the new menu finds its own
                // generation. A click on the old menu arriving from here on is seen as stale and
                // dropped. The inner block releases the lock before the shell is called.
                std::lock_guard lock(context->maps->mutex);
                context->maps->maps = std::move(rendered->rows);
            }
            (void)context->shell->set_tray_menu(rendered->menu);
            // The handle is moved away here, so this has to follow set_tray_menu, which still
            // needs it.
            retain_menu(*context, std::move(rendered->menu));
        }
        (void)context->shell->set_tray_icon(tray_icon_bytes(icon));
    });
}

// Leaves the menu, its rows and the generation alone, so a blinking icon does not make the ids of
// an open menu stale.
void apply_icon(const std::shared_ptr<TrayContext>& context, TrayIcon icon) {
    (void)context->shell->post([context, icon] {
        if (!context->icon_built.load()) return;
        (void)context->shell->set_tray_icon(tray_icon_bytes(icon));
    });
}

// New handles go to the back and the oldest leave from the front: the 65th push drops the first
// menu, and the one just installed is always kept.
void retain_menu(TrayContext& context, shell::TrayMenuHandle menu) {
    std::lock_guard lock(context.ring->mutex);
    context.ring->menus.push_back(std::move(menu));
    while (context.ring->menus.size() > kRetainedMenus) context.ring->menus.pop_front();
}

}  // namespace sonmerith::tray
