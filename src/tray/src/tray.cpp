/*
 * Builds the tray at start-up: it fills the shared context from the shell's registry, renders a
 * starting menu, creates the icon and, if asked, starts the watcher. A menu that can't be rendered
 * is reported and the icon is created without it; an icon that can't be created is reported too,
 * and then no watcher starts. The caller gets a Tray in either case.
 */
#include "sonmerith/tray/tray.hpp"

#include "sonmerith/tray/actions.hpp"
#include "sonmerith/tray/icons.hpp"
#include "sonmerith/tray/menu_model.hpp"
#include "sonmerith/tray/menu_render.hpp"
#include "sonmerith/tray/tray_log.hpp"

#include <fmt/core.h>

#include <cstdlib>

namespace sonmerith::tray {
namespace {

template <typename T>
std::shared_ptr<T> register_new(shell::StateRegistry& registry) {
    // The registry's own entry is returned, not `value`, so the tray shares the object that other
    // users of the registry get.
    auto value = std::make_shared<T>();
    registry.manage(value);
    return registry.get<T>();
}

}  // namespace

std::unique_ptr<Tray> install_tray(shell::Shell& shell, TrayOptions options) {
    shell::StateRegistry& registry = shell.state();
    auto context = std::make_shared<TrayContext>();
    context->shell = &shell;
    context->data_dir = std::move(options.data_dir);
    context->show_main_window = std::move(options.show_main_window);
    context->err = std::move(options.err);
    context->handle = registry.get<commands::SystemwideHandle>();
    if (!context->handle) {
        // Set-up registers the executor before the tray: anything else is a programming error.
        context->err("[sonmerith tray] init failed: the system-wide executor is not registered");
        std::abort();
    }
    // Unlike the executor, these two may be missing: proven_sidecar_base checks both for null and
    // then gives no address.
    context->engine_url = registry.get<commands::EngineUrl>();
    context->engine_ready = registry.get<commands::EngineReady>();
    context->maps = register_new<TrayMaps>(registry);
    context->probe_cache = register_new<DriverProbeCache>(registry);
    context->generation = register_new<TrayGeneration>(registry);
    context->ring = register_new<TrayMenuRing>(registry);

    shell::TraySpec spec;
    spec.id = kTrayId;
    spec.icon_png = tray_icon_bytes(TrayIcon::Off);
    spec.tooltip = "Sonmerith";
    // The starting menu has no rows: its row maps are not kept.
    if (auto rendered = render_menu(MenuModel::starting(), context->generation->next.fetch_add(1)); rendered) {
        // Copied before the next line moves the menu out of `rendered`.
        spec.menu = rendered->menu;
        retain_menu(*context, std::move(rendered->menu));
    } else {
        tray_log(context->data_dir, fmt::format("init static menu render failed: {}", rendered.error().message));
        context->err(fmt::format("[sonmerith tray] init static menu render failed: {}", rendered.error().message));
    }
    // The shell keeps this callback, and a strong pointer in it would keep the context alive. A
    // click that comes after the context is gone does nothing.
    std::weak_ptr<TrayContext> weak = context;
    spec.on_click = [weak](std::string_view id) {
        if (auto alive = weak.lock()) on_menu_event(alive, id);
    };
    std::unique_ptr<Watcher> watcher;
    if (auto built = shell.create_tray(std::move(spec)); !built) {
        context->err(fmt::format("[sonmerith tray] init failed: {}", built.error().message));
    } else {
        // Set before the watcher's thread exists, since its first pass already applies a menu.
        context->icon_built.store(true);
        if (options.start_watcher) watcher = Watcher::spawn(context);
    }
    return std::make_unique<Tray>(std::move(context), std::move(watcher));
}

}  // namespace sonmerith::tray
