/*
 * Walks the menu value recursively and builds a matching tree of GTK widgets. Normal and check
 * items carry their own copy of the id and a share of one click handler, which on_activate looks
 * up when the item is activated. Nothing points back into the menu value, so it may go away once
 * the call returns.
 */
#include "tray_menu.hpp"

#include <gtk/gtk.h>

#include <exception>
#include <memory>
#include <string>

namespace sonmerith::shell::gtk {
namespace {

using ClickHandler = std::function<void(std::string_view)>;

void on_activate(GtkMenuItem* item, gpointer data) {
    const auto& handler = *static_cast<std::shared_ptr<ClickHandler>*>(data);
    const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "sonmerith-id"));
    // An empty `on_click` is accepted: the menu still shows, and its clicks do nothing.
    if (id == nullptr || !handler || !*handler) return;
    // The id passed is a view of the string the item owns, so a handler that keeps it must copy
    // it. Exceptions stop here because the caller is C code.
    try {
        (*handler)(id);
    } catch (const std::exception& error) {
        g_warning("[sonmerith tray] click handler failed: %s", error.what());
    } catch (...) {
        g_warning("[sonmerith tray] click handler failed");
    }
}

void append_items(GtkWidget* menu, const std::vector<TrayMenuItem>& items,
                  const std::shared_ptr<ClickHandler>& handler) {
    for (const TrayMenuItem& item : items) {
        GtkWidget* widget = nullptr;
        switch (item.kind) {
            case TrayMenuItem::Kind::Separator: widget = gtk_separator_menu_item_new(); break;
            case TrayMenuItem::Kind::Check:
                widget = gtk_check_menu_item_new_with_label(item.text.c_str());
                // Ticking emits "activate": tick before the click handler is connected.
                gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), item.checked);
                break;
            case TrayMenuItem::Kind::Normal:
            case TrayMenuItem::Kind::Submenu: widget = gtk_menu_item_new_with_label(item.text.c_str()); break;
        }
        gtk_widget_set_sensitive(widget, item.enabled);
        // Submenu openers and separators get neither id nor handler, so opening a submenu reports
        // no click.
        if (item.kind == TrayMenuItem::Kind::Submenu) {
            GtkWidget* submenu = gtk_menu_new();
            append_items(submenu, item.children, handler);
            gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), submenu);
        } else if (item.kind != TrayMenuItem::Kind::Separator) {
            g_object_set_data_full(G_OBJECT(widget), "sonmerith-id", g_strdup(item.id.c_str()), g_free);
            // Each item holds the handler; the last one dropped frees it.
            g_signal_connect_data(
                widget, "activate", G_CALLBACK(on_activate), new std::shared_ptr<ClickHandler>(handler),
                [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<ClickHandler>*>(data); },
                GConnectFlags(0));
        }
        // GTK 3 widgets start hidden; without this the item would be missing from the menu.
        gtk_widget_show(widget);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
    }
}

}  // namespace

GtkWidget* render_tray_menu(const TrayMenu& menu, std::function<void(std::string_view)> on_click) {
    GtkWidget* widget = gtk_menu_new();
    // One normal item beside a submenu with one check item leaves two owners of the handler after
    // the return.
    append_items(widget, menu.items, std::make_shared<ClickHandler>(std::move(on_click)));
    return widget;
}

}  // namespace sonmerith::shell::gtk
