#include "sonmerith/app_config/app_context.hpp"

#include <fmt/core.h>

#include <array>
#include <cstdint>

namespace sonmerith::app_config {
namespace {

// The page operations the grant names, as "<group>.<name>", for window "main" and the app's
// own pages only. Spawning programs and writing to their input are not among them: no page
// uses them, and they would let any script in the window run programs.
constexpr std::array<const char*, 92> operations = {
    // application (7)
    "app.version",
    "app.name",
    "app.shell_version",
    "app.identifier",
    "app.bundle_type",
    "app.register_listener",
    "app.remove_listener",
    // launch at login (3)
    "autostart.enable",
    "autostart.disable",
    "autostart.is_enabled",
    // events (4)
    "event.emit",
    "event.emit_to",
    "event.listen",
    "event.unlisten",
    // images (5)
    "image.from_bytes",
    "image.from_path",
    "image.new",
    "image.rgba",
    "image.size",
    // menus (22)
    "menu.append",
    "menu.create_default",
    "menu.get",
    "menu.insert",
    "menu.is_checked",
    "menu.is_enabled",
    "menu.items",
    "menu.new",
    "menu.popup",
    "menu.prepend",
    "menu.remove",
    "menu.remove_at",
    "menu.set_accelerator",
    "menu.set_as_app_menu",
    "menu.set_as_help_menu",
    "menu.set_as_window_menu",
    "menu.set_as_windows_menu",
    "menu.set_checked",
    "menu.set_enabled",
    "menu.set_icon",
    "menu.set_text",
    "menu.text",
    // paths (8)
    "path.basename",
    "path.dirname",
    "path.extname",
    "path.is_absolute",
    "path.join",
    "path.normalize",
    "path.resolve",
    "path.resolve_directory",
    // resources (1)
    "resources.close",
    // shell (1): opening an address, within the opener's scope
    "shell.open",
    // tray (11)
    "tray.get_by_id",
    "tray.new",
    "tray.remove_by_id",
    "tray.set_icon",
    "tray.set_icon_as_template",
    "tray.set_menu",
    "tray.set_show_menu_on_left_click",
    "tray.set_temp_dir_path",
    "tray.set_title",
    "tray.set_tooltip",
    "tray.set_visible",
    // webview (4)
    "webview.get_all",
    "webview.toggle_devtools",
    "webview.position",
    "webview.size",
    // window (26): reading only; nothing that closes, hides, moves or retitles the window
    "window.available_monitors",
    "window.current_monitor",
    "window.cursor_position",
    "window.get_all",
    "window.inner_position",
    "window.inner_size",
    "window.toggle_maximize",
    "window.is_always_on_top",
    "window.is_closable",
    "window.is_decorated",
    "window.is_enabled",
    "window.is_focused",
    "window.is_fullscreen",
    "window.is_maximizable",
    "window.is_maximized",
    "window.is_minimizable",
    "window.is_minimized",
    "window.is_resizable",
    "window.is_visible",
    "window.monitor_from_point",
    "window.outer_position",
    "window.outer_size",
    "window.primary_monitor",
    "window.scale_factor",
    "window.theme",
    "window.title",
};

// The default window icon: 32 × 32 RGBA, a filled disc in the product's colour on a clear
// background.
std::span<const std::uint8_t> window_icon() {
    static const auto pixels = [] {
        std::array<std::uint8_t, 32 * 32 * 4> rgba{};
        for (int y = 0; y < 32; ++y) {
            for (int x = 0; x < 32; ++x) {
                const int dx = 2 * x - 31, dy = 2 * y - 31;
                const bool inside = dx * dx + dy * dy <= 30 * 30;
                auto* pixel = &rgba[static_cast<std::size_t>((y * 32 + x) * 4)];
                pixel[0] = 0x2b;
                pixel[1] = 0x6c;
                pixel[2] = 0xb0;
                pixel[3] = inside ? 0xff : 0x00;
            }
        }
        return rgba;
    }();
    return pixels;
}

// The development address must be an http URL on this machine with a port and a path.
std::expected<std::string, shell::ShellError> parse_dev_url(std::string text) {
    constexpr std::string_view prefix = "http://localhost:";
    if (!text.starts_with(prefix) || !text.ends_with("/")) {
        return std::unexpected(shell::ShellError{fmt::format("bad development address {}", text)});
    }
    const auto port = std::string_view(text).substr(prefix.size(), text.size() - prefix.size() - 1);
    if (port.empty() || port.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::unexpected(shell::ShellError{fmt::format("bad development address {}", text)});
    }
    return text;
}

}  // namespace

std::expected<shell::AppConfig, shell::ShellError> build_app_context(std::span<const shell::StoredAsset> assets) {
    auto dev_url = parse_dev_url("http://localhost:3007/");
    if (!dev_url) return std::unexpected(dev_url.error());
    auto package_version = shell::parse_semantic_version("1.0.0");
    if (!package_version) return std::unexpected(package_version.error());
    auto scope = shell::OpenerScope::parse(opener_scope_expression);
    if (!scope) return std::unexpected(scope.error());

    std::vector<shell::GrantRow> rows;
    rows.reserve(operations.size());
    for (const char* operation : operations) {
        auto main = shell::LabelPattern::parse("main");
        if (!main) return std::unexpected(main.error());
        rows.push_back({operation, shell::PageOrigin::AppPages, {*main}});
    }

    shell::WindowSpec main_window;
    main_window.label = "main";
    main_window.title = "Sonmerith — Room Calibration";
    main_window.page = "index.html";
    main_window.width = 1280;
    main_window.height = 820;
    main_window.min_width = 960;
    main_window.min_height = 600;
    main_window.visible = false;  // shown by the start-up unless started with "--hidden"
    main_window.centred = true;
    main_window.resizable = true;
    main_window.file_drop = true;

    shell::AppConfig config;
    config.product_name = "Sonmerith";
    config.version = "1.0.0";
    config.identifier = "sonmerith.desktop";
    config.package_name = "Sonmerith";
    config.package_version = *package_version;
    config.package_description = "Sonmerith — Professional Room Calibration";
    config.package_internal_name = "sonmerith";
    config.package_authors = "The Sonmerith developers";
    config.dev_server_url = *dev_url;
    config.start_page = "index.html";
    config.assets = assets;
    config.windows = {main_window};
    config.opener_scope = std::move(*scope);
    config.packaging_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                              "icons/icon.ico"};
    config.window_icon_rgba = window_icon();
    config.grant = shell::Grant(std::move(rows));
    return config;
}

}  // namespace sonmerith::app_config
