/*
 * Shows GTK's native save chooser and delivers the outcome through a callback. start_save_panel
 * hands a heap record to the "response" signal and returns once the panel is shown; on_response
 * later takes that record over, answers, and tears the panel down.
 */
#include "save_panel.hpp"

#include <gtk/gtk.h>

#include <exception>
#include <memory>

namespace sonmerith::shell::gtk {
namespace {

struct PendingPanel {
    GtkFileChooserNative* panel = nullptr;
    SavePanelAnswer answer;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<PendingPanel> pending(static_cast<PendingPanel*>(data));
    std::optional<std::filesystem::path> chosen;
    // Any other response, such as cancel, leaves `chosen` empty, as does an accept without a local
    // file name.
    if (response == GTK_RESPONSE_ACCEPT) {
        if (gchar* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
            chosen = std::filesystem::path(file);
            g_free(file);
        }
    }
    // The record is freed when this function returns, so a further response must not reach it.
    g_signal_handlers_disconnect_by_data(dialog, data);
    // An exception must not unwind through GTK's C frames.
    try {
        pending->answer(std::move(chosen));
    } catch (const std::exception& error) {
        g_warning("[sonmerith shell] save panel answer failed: %s", error.what());
    } catch (...) {
        g_warning("[sonmerith shell] save panel answer failed");
    }
    // Destroying a native dialog hides it but releases no reference; the one from its creation is
    // dropped next.
    gtk_native_dialog_destroy(dialog);
    g_object_unref(pending->panel);
}

}  // namespace

void start_save_panel(SavePanelRequest request, SavePanelAnswer answer) {
    // No title, no starting folder and no parent: the toolkit's defaults.
    GtkFileChooserNative* panel =
        gtk_file_chooser_native_new(nullptr, nullptr, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(panel);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    gtk_file_chooser_set_current_name(chooser, request.preset_name.c_str());
    if (request.filter) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, request.filter->name.c_str());
        // Extensions come without the dot: "png" becomes "*.png".
        for (const std::string& extension : request.filter->extensions) {
            gtk_file_filter_add_pattern(filter, ("*." + extension).c_str());
        }
        gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
    }
    auto* pending = new PendingPanel{panel, std::move(answer)};
    g_signal_connect(panel, "response", G_CALLBACK(on_response), pending);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(panel));
}

}  // namespace sonmerith::shell::gtk
