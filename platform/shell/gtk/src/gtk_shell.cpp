#include "sonmerith/shell/gtk/gtk_shell.hpp"

#include "bridge_script.hpp"
#include "indicator_notice.hpp"
#include "run_folders.hpp"
#include "save_panel.hpp"
#include "tray_menu.hpp"
#include "ui_queue.hpp"

#include "sonmerith/shell/events.hpp"
#include "sonmerith/shell/launch_at_login.hpp"
#include "sonmerith/shell/opener.hpp"
#include "sonmerith/shell/page_message.hpp"
#include "sonmerith/shell/page_operations.hpp"
#include "sonmerith/shell/pages/page_server.hpp"

#include <fmt/format.h>
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <webkit2/webkit2.h>

#include <sys/random.h>
#include <unistd.h>
#include <atomic>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <exception>
#include <fstream>
#include <map>
#include <system_error>
#include <thread>
#include <utility>

namespace sonmerith::shell::gtk {
namespace {

constexpr const char* page_host = "sonmerith://localhost/";
constexpr const char* second_launch_action = "second-launch";

// The exit code of a program whose display went away under it.
constexpr int display_lost_exit_code = 1;

// A window whose page process ends (a crash, the out-of-memory killer) loads its page again, up
// to this many times in a row; a page that lived this long after being loaded again ended on its
// own account, and the count starts afresh.
constexpr int page_reloads_in_a_row = 3;
constexpr gint64 page_steady_after_us = 60 * G_USEC_PER_SEC;

// What the window shows instead of a page that keeps ending.
constexpr const char* page_stopped_text =
    "This window\u2019s page stopped working and did not come back after {} tries.\n"
    "Sonmerith keeps running: correction, the tray and the analysis engine are not affected.";
constexpr const char* page_reload_label = "Reload";

class GtkShell;
// The shell whose loop runs: the display's I/O error handler is the process's, not a window's.
std::atomic<GtkShell*> display_owner = nullptr;

// The secret the window's bridge puts before every message: 32 hexadecimal digits from the
// system's random source. Only the main frame's bridge is given it, so a message without it came
// from some other frame (or a script that found the message handler) and is never answered.
std::string new_bridge_token() {
    unsigned char bytes[16];
    std::size_t filled = 0;
    while (filled < sizeof bytes) {
        const ssize_t got = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
        if (got > 0) filled += static_cast<std::size_t>(got);
    }
    std::string token;
    for (unsigned char byte : bytes) token += fmt::format("{:02x}", byte);
    return token;
}

// Compares the whole token whatever the text holds, so that the time taken tells nothing.
bool starts_with_token(std::string_view text, std::string_view token) {
    if (text.size() < token.size()) return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < token.size(); ++i) {
        difference |= static_cast<unsigned char>(text[i] ^ token[i]);
    }
    return difference == 0;
}

bool is_app_uri(const char* uri) {
    if (uri == nullptr) return false;
    gchar* scheme = g_uri_parse_scheme(uri);
    const bool app = scheme != nullptr && std::string_view(scheme) == page_scheme;
    g_free(scheme);
    return app;
}

std::string json_text(const Json& value) {
    // Text that is not UTF-8 is replaced rather than failing the whole message.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The text the page's bridge reads for one answer, {"ok":…,"value":…}, written around the
// value's own text.
std::string envelope_text(bool ok, std::string_view value_text) {
    constexpr std::string_view resolved = R"({"ok":true,"value":)";
    constexpr std::string_view rejected = R"({"ok":false,"value":)";
    std::string envelope;
    envelope.reserve(rejected.size() + value_text.size() + 1);
    envelope += ok ? resolved : rejected;
    envelope += value_text;
    envelope += '}';
    return envelope;
}

template <typename F>
void guarded(const char* what, F&& body) {
    try {
        body();
    } catch (const std::exception& error) {
        g_warning("[sonmerith shell] %s failed: %s", what, error.what());
    } catch (...) {
        g_warning("[sonmerith shell] %s failed", what);
    }
}

// The link to one document in one window. A new document gets a new link; the old one is gone
// and its channel messages fail.
class DocumentLink final : public PageLink {
public:
    DocumentLink(std::shared_ptr<UiQueue> queue, GtkShell* shell, std::string label, std::uint64_t document)
        : queue_(std::move(queue)), shell_(shell), label_(std::move(label)), document_(document) {}

    void answer(std::uint64_t call_id, Answer answer) override;
    void answer_text(std::uint64_t call_id, bool ok, std::string value_text) override;
    std::expected<void, ShellError> channel_message(std::uint64_t channel_id, Json message) override;
    void event(std::uint64_t listener_id, std::string_view name, const Json& payload) override;

    void mark_gone() { gone_ = true; }

private:
    std::shared_ptr<UiQueue> queue_;
    GtkShell* shell_;
    std::string label_;
    std::uint64_t document_;
    std::atomic<bool> gone_ = false;
};

struct WindowEntry {
    GtkShell* shell = nullptr;
    WindowSpec spec;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    // What the main frame's bridge puts before each message (see new_bridge_token).
    std::string bridge_token = new_bridge_token();
    std::uint64_t document = 0;
    // Whether the document shown now came from the app's own scheme, as of its commit.
    bool app_document = false;
    std::shared_ptr<DocumentLink> link;
    std::uint64_t next_call = 1;
    std::map<std::uint64_t, WebKitScriptMessageReply*> replies;
    // Page process ends since the page last stayed up (see page_reloads_in_a_row), when the page
    // was last loaded again after one, and the pending reload.
    int page_ends_in_a_row = 0;
    gint64 page_reloaded_at_us = 0;
    guint reload_source = 0;
    // Shown in place of the view once the page has ended too often in a row; null otherwise.
    GtkWidget* stopped_notice = nullptr;
};

class GtkShell final : public Shell {
public:
    GtkShell(AppConfig config, std::vector<std::string> arguments, GtkShellOptions options)
        : config_(std::move(config)),
          arguments_(std::move(arguments)),
          options_(options),
          pages_(config_.assets,
                 [](std::string_view line) { g_debug("%.*s", static_cast<int>(line.size()), line.data()); }),
          launch_at_login_(program_path(), config_.product_name) {}

    ~GtkShell() override {
        queue_->close();
        for (guint source : signal_sources_) g_source_remove(source);
        remove_run_folder();
        if (sweeper_.joinable()) sweeper_.join();
    }

    // --- The event loop ---------------------------------------------------------------------
    int run(ShellHooks hooks) override;
    void request_exit(int code) override;
    std::expected<void, ShellError> post(std::move_only_function<void()> task) override {
        return queue_->push(std::move(task));
    }
    bool on_ui_thread() const override { return std::this_thread::get_id() == ui_thread_; }
    const std::vector<std::string>& arguments() const override { return arguments_; }

    const AppConfig& config() const override { return config_; }
    StateRegistry& state() override { return state_; }

    // --- Windows ------------------------------------------------------------------------------
    std::expected<void, ShellError> show_window(std::string_view label) override {
        auto* entry = find_window(label);
        if (entry == nullptr) return std::unexpected(ShellError{window_not_found_text(label)});
        gtk_window_present(GTK_WINDOW(entry->window));
        return {};
    }
    std::expected<void, ShellError> hide_window(std::string_view label) override {
        auto* entry = find_window(label);
        if (entry == nullptr) return std::unexpected(ShellError{window_not_found_text(label)});
        gtk_widget_hide(entry->window);
        return {};
    }
    std::expected<void, ShellError> focus_window(std::string_view label) override { return show_window(label); }
    bool has_window(std::string_view label) const override { return windows_.find(label) != windows_.end(); }
    std::expected<void, ShellError> set_activation_policy(ActivationPolicy policy) override {
        // The desktop here has no dock: the policy is whether the windows keep their taskbar
        // entries.
        for (auto& [label, entry] : windows_) {
            gtk_window_set_skip_taskbar_hint(GTK_WINDOW(entry->window), policy == ActivationPolicy::Accessory);
        }
        return {};
    }

    std::expected<void, ShellError> emit(std::string_view event, Json payload) override {
        if (ended_) return std::unexpected(ShellError{std::string(event_loop_ended_text)});
        events_.emit(event, payload);
        return {};
    }

    // --- Tray ----------------------------------------------------------------------------------
    std::expected<void, ShellError> create_tray(TraySpec spec) override;
    std::expected<void, ShellError> set_tray_menu(TrayMenuHandle menu) override;
    std::expected<void, ShellError> set_tray_icon(std::vector<std::uint8_t> png) override;

    std::expected<void, ShellError> show_save_panel(SavePanelRequest request, SavePanelAnswer answer) override {
        start_save_panel(std::move(request), std::move(answer));
        return {};
    }

    void open_url(std::string_view address, OpenerDone done) override {
        auto allowed = check_opener_scope(config_.opener_scope, address);
        if (!allowed) {
            done(std::unexpected(std::move(allowed.error())));
            return;
        }
        // The address the scope judged, never the one given.
        start_xdg_open(*allowed, std::move(done));
    }

    std::expected<void, ShellError> enable_launch_at_login() override { return launch_at_login_.enable(); }
    std::expected<void, ShellError> disable_launch_at_login() override { return launch_at_login_.disable(); }
    std::expected<bool, ShellError> launch_at_login_enabled() override { return launch_at_login_.is_enabled(); }

    // --- Called by the document links, on the UI thread ----------------------------------------
    // `envelope`: the JSON text {"ok":…,"value":…} the page's bridge reads.
    void deliver_answer(const std::string& label, std::uint64_t call_id, const std::string& envelope);
    void deliver_to_page(const std::string& label, std::uint64_t document, const char* kind, std::uint64_t id,
                         const std::string& name, const std::string& payload);

    std::shared_ptr<UiQueue> queue() const { return queue_; }

private:
    static std::filesystem::path program_path() {
        std::error_code error;
        auto path = std::filesystem::read_symlink("/proc/self/exe", error);
        return error ? std::filesystem::path() : path;
    }

    WindowEntry* find_window(std::string_view label) const {
        auto found = windows_.find(label);
        return found == windows_.end() ? nullptr : found->second.get();
    }

    void start_up();
    void create_window(const WindowSpec& spec);
    void new_document(WindowEntry& entry);
    void run_event(RunEvent event) {
        if (hooks_.run_event) guarded("run-event handler", [&] { hooks_.run_event(*this, event); });
    }
    // The loop's end: nothing more is posted or emitted, then Exit reaches the run-event handler.
    void end_loop();
    void display_lost();
    // The folder of this run's temporary files (the tray's image), made at its first use; null
    // with `why` set when it cannot be made.
    const char* run_folder(std::string& why);
    void remove_run_folder();
    // The window's page process ended: the page is loaded again, or the notice is shown.
    void page_process_ended(WindowEntry& entry, WebKitWebProcessTerminationReason reason);
    void show_page_stopped_notice(WindowEntry& entry);
    void reload_page(WindowEntry& entry);
    void forget_document(WindowEntry& entry);
    void handle_message(WindowEntry& entry, JSCValue* value, WebKitScriptMessageReply* reply);
    void serve(WebKitURISchemeRequest* request);
    void tray_click(std::string_view id) {
        if (tray_on_click_) tray_on_click_(id);
    }
    void second_launch(GVariant* parameter);

    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer);
    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data);
    static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                      gpointer data);
    static gboolean on_signal(gpointer data);
    static int on_display_io_error(Display* display);

    AppConfig config_;
    std::vector<std::string> arguments_;
    GtkShellOptions options_;
    pages::PageServer pages_;
    LaunchAtLogin launch_at_login_;
    StateRegistry state_;
    EventHub events_;
    std::shared_ptr<UiQueue> queue_ = std::make_shared<UiQueue>();
    std::thread::id ui_thread_ = std::this_thread::get_id();
    ShellHooks hooks_;

    GtkApplication* app_ = nullptr;
    WebKitWebContext* web_context_ = nullptr;
    std::map<std::string, std::unique_ptr<WindowEntry>, std::less<>> windows_;
    std::atomic<bool> ended_ = false;
    bool exiting_ = false;
    bool exit_event_given_ = false;
    int exit_code_ = 0;
    std::vector<guint> signal_sources_;

    AppIndicator* tray_ = nullptr;
    std::function<void(std::string_view)> tray_on_click_;
    TrayMenuHandle tray_menu_;
    // One folder per run for the program's temporary files; it holds only the tray image shown
    // now, and goes with the loop's end (the process ends without this object's destruction).
    gchar* run_folder_ = nullptr;
    int run_owner_ = -1;  // the owner file, locked while this run holds its folder
    // Removes the folders of earlier runs that were killed, off the UI thread.
    std::thread sweeper_;
    std::string tray_icon_file_;
    std::uint64_t tray_icons_written_ = 0;
    std::string tray_title_;
};

// --- Document links ----------------------------------------------------------------------------

void DocumentLink::answer(std::uint64_t call_id, Answer answer) {
    // Written out here, on the answering thread: the UI thread only hands the text on.
    (void)queue_->push(
        [shell = shell_, label = label_, call_id, envelope = envelope_text(answer.ok, json_text(answer.value))] {
            shell->deliver_answer(label, call_id, envelope);
        });
}

void DocumentLink::answer_text(std::uint64_t call_id, bool ok, std::string value_text) {
    // The same envelope as answer()'s, written around the text without reading it.
    (void)queue_->push([shell = shell_, label = label_, call_id, envelope = envelope_text(ok, value_text)] {
        shell->deliver_answer(label, call_id, envelope);
    });
}

std::expected<void, ShellError> DocumentLink::channel_message(std::uint64_t channel_id, Json message) {
    if (gone_) return std::unexpected(ShellError{"the page is gone"});
    return queue_->push([shell = shell_, label = label_, document = document_, channel_id, text = json_text(message)] {
        shell->deliver_to_page(label, document, "channel", channel_id, {}, text);
    });
}

void DocumentLink::event(std::uint64_t listener_id, std::string_view name, const Json& payload) {
    if (gone_) return;
    (void)queue_->push(
        [shell = shell_, label = label_, document = document_, listener_id, name = std::string(name),
         text = json_text(payload)] { shell->deliver_to_page(label, document, "event", listener_id, name, text); });
}

void GtkShell::deliver_answer(const std::string& label, std::uint64_t call_id, const std::string& envelope) {
    auto* entry = find_window(label);
    if (entry == nullptr) return;
    auto found = entry->replies.find(call_id);
    if (found == entry->replies.end()) return;  // the document that asked is gone
    WebKitScriptMessageReply* reply = found->second;
    entry->replies.erase(found);
    // The answer travels as the reply's error text, which the page's bridge reads back: text is
    // all that crosses to the page either way, and this form needs no script engine in this
    // process. A reply value would have to be a value of the script engine that WebKit itself
    // reads replies with (its own private context, made and dropped as it sees fit and
    // reachable through no call): a value of any other engine, such as one of our own, is read
    // across two engines' heaps and in time breaks the allocator ("pas panic: deallocation did
    // fail").
    webkit_script_message_reply_return_error_message(reply, envelope.c_str());
    webkit_script_message_reply_unref(reply);
    if (!g_log_writer_default_would_drop(G_LOG_LEVEL_DEBUG, G_LOG_DOMAIN)) {
        g_debug("[sonmerith shell] answered call %" PRIu64 " of window `%s`", call_id, label.c_str());
    }
}

void GtkShell::deliver_to_page(const std::string& label, std::uint64_t document, const char* kind, std::uint64_t id,
                               const std::string& name, const std::string& payload) {
    auto* entry = find_window(label);
    if (entry == nullptr || entry->document != document) return;
    // The payload travels as an argument of the call, never as part of the script's text.
    GVariantBuilder arguments;
    g_variant_builder_init(&arguments, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&arguments, "{sv}", "kind", g_variant_new_string(kind));
    g_variant_builder_add(&arguments, "{sv}", "id", g_variant_new_double(static_cast<double>(id)));
    g_variant_builder_add(&arguments, "{sv}", "name", g_variant_new_string(name.c_str()));
    g_variant_builder_add(&arguments, "{sv}", "payload", g_variant_new_string(payload.c_str()));
    // The arguments are held by a reference of our own for the length of the call and let go
    // after it. A floating value handed over is consumed by some WebKitGTK releases (2.50) and
    // never freed by others (2.52): one lost value for every message to the page. Owned here,
    // it is freed once WebKit is done with it under either.
    GVariant* values = g_variant_ref_sink(g_variant_builder_end(&arguments));
    static constexpr std::string_view body = "window.__sonmerith_deliver(kind, id, name, payload);";
    webkit_web_view_call_async_javascript_function(
        entry->view, body.data(), static_cast<gssize>(body.size()), values, nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer) {
            GError* error = nullptr;
            if (JSCValue* value =
                    webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error)) {
                g_object_unref(value);
            }
            if (error != nullptr) {
                g_debug("[sonmerith shell] delivery to the page failed: %s", error->message);
                g_error_free(error);
            }
        },
        nullptr);
    g_variant_unref(values);
}

// --- The loop ----------------------------------------------------------------------------------

int GtkShell::run(ShellHooks hooks) {
    hooks_ = std::move(hooks);
    ui_thread_ = std::this_thread::get_id();

    app_ = gtk_application_new(config_.identifier.c_str(), G_APPLICATION_DEFAULT_FLAGS);
    GSimpleAction* action = g_simple_action_new(second_launch_action, G_VARIANT_TYPE("(ass)"));
    g_signal_connect(action, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant* parameter, gpointer self) {
                         static_cast<GtkShell*>(self)->second_launch(parameter);
                     }),
                     this);
    g_action_map_add_action(G_ACTION_MAP(app_), G_ACTION(action));
    g_object_unref(action);
    g_signal_connect(app_, "startup",
                     G_CALLBACK(+[](GApplication*, gpointer self) { static_cast<GtkShell*>(self)->start_up(); }), this);
    g_signal_connect(app_, "activate", G_CALLBACK(+[](GApplication*, gpointer) {}), nullptr);

    GError* error = nullptr;
    if (!g_application_register(G_APPLICATION(app_), nullptr, &error)) {
        g_printerr("[sonmerith shell] cannot register the application: %s\n", error->message);
        g_error_free(error);
        g_object_unref(app_);
        app_ = nullptr;
        return 1;
    }
    if (g_application_get_is_remote(G_APPLICATION(app_))) {
        // Another process runs under this identifier: hand it our arguments and end.
        GVariantBuilder args;
        g_variant_builder_init(&args, G_VARIANT_TYPE("as"));
        for (const auto& argument : arguments_) {
            g_variant_builder_add(&args, "s", argument.c_str());
        }
        gchar* cwd = g_get_current_dir();
        g_action_group_activate_action(G_ACTION_GROUP(app_), second_launch_action, g_variant_new("(ass)", &args, cwd));
        g_free(cwd);
        if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(app_))) {
            g_dbus_connection_flush_sync(bus, nullptr, nullptr);
        }
        g_object_unref(app_);
        app_ = nullptr;
        ended_ = true;
        queue_->close();
        return 0;
    }

    // Kept until the shell goes, not only for the loop: a signal while the exit events run
    // must find a handler instead of the default action that would end the process midway.
    if (options_.take_termination_signals) {
        signal_sources_ = {
            g_unix_signal_add(SIGINT, &GtkShell::on_signal, this),
            g_unix_signal_add(SIGTERM, &GtkShell::on_signal, this),
            g_unix_signal_add(SIGHUP, &GtkShell::on_signal, this),
        };
    }
    // Without its display the toolkit would end the process on the spot; the exit events run
    // first instead.
    display_owner = this;
    XSetIOErrorHandler(&GtkShell::on_display_io_error);
    g_application_hold(G_APPLICATION(app_));
    // Only the program name: GApplication's option parser never sees our arguments.
    char* argv0[] = {const_cast<char*>(arguments_.empty() ? "sonmerith" : arguments_[0].c_str()), nullptr};
    g_application_run(G_APPLICATION(app_), 1, argv0);

    end_loop();

    for (auto& [label, entry] : windows_) {
        for (auto& [id, reply] : entry->replies) webkit_script_message_reply_unref(reply);
        entry->replies.clear();
        if (entry->link) events_.forget_page(entry->link.get());
        if (entry->reload_source != 0) g_source_remove(entry->reload_source);
        if (entry->stopped_notice != nullptr) g_object_unref(entry->view);  // held while shown aside
        gtk_widget_destroy(entry->window);
    }
    windows_.clear();
    if (tray_ != nullptr) {
        g_object_unref(tray_);
        tray_ = nullptr;
    }
    g_object_unref(app_);
    app_ = nullptr;
    display_owner = nullptr;
    return exit_code_;
}

void GtkShell::end_loop() {
    if (exit_event_given_) return;
    exit_event_given_ = true;
    ended_ = true;
    queue_->close();
    run_event(RunEvent{RunEventKind::Exit, exit_code_});
    // Every way out passes here after the exit events, and the process may end right after
    // (the program ends with _Exit, a lost display with _exit): the run's files go now.
    remove_run_folder();
}

int GtkShell::on_display_io_error(Display*) {
    if (GtkShell* shell = display_owner) shell->display_lost();
    std::fflush(stdout);
    std::fflush(stderr);
    // Returning would hand the error to Xlib, which ends the process without a word.
    ::_exit(display_lost_exit_code);
}

void GtkShell::display_lost() {
    // Called inside the toolkit's own call that found the connection gone, on whichever thread
    // made it; the loop cannot go on, so the quit's events run here and the process ends after
    // them with a failure code.
    static std::atomic<bool> once = false;
    if (once.exchange(true)) return;
    std::fputs("[sonmerith shell] the connection to the display was lost \u2014 quitting\n", stderr);
    if (!exiting_) {
        exiting_ = true;
        run_event(RunEvent{RunEventKind::ExitRequested, display_lost_exit_code});
    }
    exit_code_ = display_lost_exit_code;
    end_loop();
}

gboolean GtkShell::on_signal(gpointer data) {
    static_cast<GtkShell*>(data)->request_exit(0);
    return G_SOURCE_CONTINUE;
}

void GtkShell::request_exit(int code) {
    (void)queue_->push([this, code] {
        if (exiting_ || app_ == nullptr) return;
        exiting_ = true;
        exit_code_ = code;
        run_event(RunEvent{RunEventKind::ExitRequested, code});
        g_application_quit(G_APPLICATION(app_));
    });
}

void GtkShell::second_launch(GVariant* parameter) {
    GVariantIter* iter = nullptr;
    const gchar* cwd = nullptr;
    g_variant_get(parameter, "(as&s)", &iter, &cwd);
    std::vector<std::string> arguments;
    const gchar* argument = nullptr;
    while (g_variant_iter_loop(iter, "&s", &argument)) arguments.emplace_back(argument);
    g_variant_iter_free(iter);
    if (hooks_.second_launch) {
        guarded("second-launch handler",
                [&] { hooks_.second_launch(*this, std::move(arguments), std::filesystem::path(cwd)); });
    }
}

void GtkShell::start_up() {
    web_context_ = webkit_web_context_get_default();
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
    webkit_security_manager_register_uri_scheme_as_secure(security, page_scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, page_scheme);
    webkit_web_context_register_uri_scheme(
        web_context_, page_scheme,
        [](WebKitURISchemeRequest* request, gpointer self) { static_cast<GtkShell*>(self)->serve(request); }, this,
        nullptr);

    if (config_.window_icon_rgba.size() == 32u * 32u * 4u) {
        GBytes* bytes = g_bytes_new(config_.window_icon_rgba.data(), config_.window_icon_rgba.size());
        GdkPixbuf* icon = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4);
        gtk_window_set_default_icon(icon);
        g_object_unref(icon);
        g_bytes_unref(bytes);
    }
    for (const WindowSpec& spec : config_.windows) create_window(spec);
    if (hooks_.setup) guarded("set-up step", [&] { hooks_.setup(*this); });
    (void)queue_->push([this] { run_event(RunEvent{RunEventKind::Ready, 0}); });
}

void GtkShell::create_window(const WindowSpec& spec) {
    auto entry = std::make_unique<WindowEntry>();
    entry->shell = this;
    entry->spec = spec;

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    const char* app_pages[] = {"sonmerith://*/*", nullptr};
    const std::string bridge = bridge_script(entry->bridge_token);
    WebKitUserScript* script = webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, app_pages, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "sonmerith", nullptr);
    g_signal_connect(content, "script-message-with-reply-received::sonmerith", G_CALLBACK(&GtkShell::on_script_message),
                     entry.get());

    entry->view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager", content, nullptr));
    g_object_unref(content);
    WebKitSettings* settings = webkit_web_view_get_settings(entry->view);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    g_signal_connect(entry->view, "decide-policy", G_CALLBACK(&GtkShell::on_decide_policy), nullptr);
    g_signal_connect(entry->view, "load-changed", G_CALLBACK(&GtkShell::on_load_changed), entry.get());
    g_signal_connect(entry->view, "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
                         auto* ended = static_cast<WindowEntry*>(data);
                         ended->shell->page_process_ended(*ended, reason);
                     }),
                     entry.get());
    g_signal_connect(entry->view, "load-failed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer) -> gboolean {
                         g_debug("[sonmerith shell] loading %s failed: %s", uri, error->message);
                         return FALSE;
                     }),
                     nullptr);
    if (g_getenv("SONMERITH_PAGE_CONSOLE") != nullptr) {
        webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
    }

    entry->window = gtk_application_window_new(app_);
    GtkWindow* window = GTK_WINDOW(entry->window);
    gtk_window_set_title(window, spec.title.c_str());
    gtk_window_set_default_size(window, static_cast<gint>(spec.width), static_cast<gint>(spec.height));
    GdkGeometry hints{};
    hints.min_width = static_cast<gint>(spec.min_width);
    hints.min_height = static_cast<gint>(spec.min_height);
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    if (spec.centred) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    gtk_window_set_resizable(window, spec.resizable);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(entry->view));
    gtk_widget_show(GTK_WIDGET(entry->view));
    g_signal_connect(window, "delete-event", G_CALLBACK(&GtkShell::on_delete), entry.get());
    auto focus = +[](GtkWidget*, GdkEvent* event, gpointer data) -> gboolean {
        auto* focused = static_cast<WindowEntry*>(data);
        WindowEvent window_event{focused->spec.label,
                                 event->focus_change.in ? WindowEventKind::Focused : WindowEventKind::Unfocused, false};
        if (focused->shell->hooks_.window_event) {
            guarded("window-event handler",
                    [&] { focused->shell->hooks_.window_event(*focused->shell, window_event); });
        }
        return FALSE;
    };
    g_signal_connect(window, "focus-in-event", G_CALLBACK(focus), entry.get());
    g_signal_connect(window, "focus-out-event", G_CALLBACK(focus), entry.get());

    const std::string uri = page_host + spec.page;
    webkit_web_view_load_uri(entry->view, uri.c_str());
    if (spec.visible) gtk_widget_show(entry->window);
    windows_.emplace(spec.label, std::move(entry));
}

gboolean GtkShell::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* entry = static_cast<WindowEntry*>(data);
    GtkShell* shell = entry->shell;
    WindowEvent event{entry->spec.label, WindowEventKind::CloseRequested, false};
    if (shell->hooks_.window_event) {
        guarded("window-event handler", [&] { shell->hooks_.window_event(*shell, event); });
    }
    if (event.prevent_close) return TRUE;
    // Closing hides: the window lives as long as the program.
    gtk_widget_hide(entry->window);
    return TRUE;
}

gboolean GtkShell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // The window shows the app's pages and nothing else, in no other window.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || !is_app_uri(uri)) {
        g_debug("[sonmerith shell] navigation refused: %s", uri != nullptr ? uri : "");
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    return FALSE;
}

void GtkShell::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    if (event == WEBKIT_LOAD_COMMITTED) {
        auto* entry = static_cast<WindowEntry*>(data);
        entry->app_document = is_app_uri(webkit_web_view_get_uri(view));
        entry->shell->new_document(*entry);
    }
}

void GtkShell::forget_document(WindowEntry& entry) {
    if (entry.link) {
        entry.link->mark_gone();
        events_.forget_page(entry.link.get());
        entry.link.reset();
    }
    for (auto& [id, reply] : entry.replies) webkit_script_message_reply_unref(reply);
    entry.replies.clear();
}

void GtkShell::new_document(WindowEntry& entry) {
    forget_document(entry);
    ++entry.document;
    entry.link = std::make_shared<DocumentLink>(queue_, this, entry.spec.label, entry.document);
}

void GtkShell::page_process_ended(WindowEntry& entry, WebKitWebProcessTerminationReason reason) {
    const char* why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "it exceeded its memory limit"
                      : reason == WEBKIT_WEB_PROCESS_CRASHED             ? "it crashed or was killed"
                                                                         : "the shell ended it";
    // The document is gone with its process: its channels and listeners go now, so that
    // senders learn it at once instead of at the next document.
    forget_document(entry);
    // Windows taken down after the loop end their page processes too: nothing is loaded then.
    if (ended_) return;
    const gint64 now = g_get_monotonic_time();
    if (entry.page_reloaded_at_us != 0 && now - entry.page_reloaded_at_us >= page_steady_after_us) {
        entry.page_ends_in_a_row = 0;
    }
    if (entry.page_ends_in_a_row >= page_reloads_in_a_row) {
        std::fprintf(stderr,
                     "[sonmerith shell] the page process of window `%s` ended (%s) \u2014 not loading the page again "
                     "after %d tries in a row\n",
                     entry.spec.label.c_str(), why, page_reloads_in_a_row);
        std::fflush(stderr);
        show_page_stopped_notice(entry);
        return;
    }
    ++entry.page_ends_in_a_row;
    std::fprintf(stderr,
                 "[sonmerith shell] the page process of window `%s` ended (%s) \u2014 loading the page again (%d of "
                 "%d)\n",
                 entry.spec.label.c_str(), why, entry.page_ends_in_a_row, page_reloads_in_a_row);
    std::fflush(stderr);
    entry.page_reloaded_at_us = now;
    // Not from inside WebKit's own signal: from the loop, once the view has taken the end in.
    if (entry.reload_source == 0) {
        entry.reload_source = g_idle_add(
            [](gpointer data) -> gboolean {
                auto* reloading = static_cast<WindowEntry*>(data);
                reloading->reload_source = 0;
                reloading->shell->reload_page(*reloading);
                return G_SOURCE_REMOVE;
            },
            &entry);
    }
}

void GtkShell::reload_page(WindowEntry& entry) {
    // The address the page was at, so that a page with its own routes comes back where it was;
    // the app's start page when there is none.
    const char* uri = webkit_web_view_get_uri(entry.view);
    if (uri != nullptr && is_app_uri(uri)) {
        webkit_web_view_reload(entry.view);
    } else {
        const std::string start = page_host + entry.spec.page;
        webkit_web_view_load_uri(entry.view, start.c_str());
    }
}

void GtkShell::show_page_stopped_notice(WindowEntry& entry) {
    if (entry.stopped_notice != nullptr) return;
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 16);
    gtk_widget_set_halign(box, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(box, GTK_ALIGN_CENTER);
    GtkWidget* text = gtk_label_new(fmt::format(page_stopped_text, page_reloads_in_a_row).c_str());
    gtk_label_set_justify(GTK_LABEL(text), GTK_JUSTIFY_CENTER);
    gtk_label_set_line_wrap(GTK_LABEL(text), TRUE);
    gtk_label_set_selectable(GTK_LABEL(text), TRUE);
    GtkWidget* reload = gtk_button_new_with_label(page_reload_label);
    gtk_widget_set_halign(reload, GTK_ALIGN_CENTER);
    g_signal_connect(reload, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) {
                         auto* again = static_cast<WindowEntry*>(data);
                         GtkShell* shell = again->shell;
                         // The user asks for it: a fresh count, the view back in its place.
                         again->page_ends_in_a_row = 0;
                         again->page_reloaded_at_us = 0;
                         GtkWidget* notice = std::exchange(again->stopped_notice, nullptr);
                         gtk_container_remove(GTK_CONTAINER(again->window), notice);
                         gtk_container_add(GTK_CONTAINER(again->window), GTK_WIDGET(again->view));
                         g_object_unref(again->view);
                         shell->reload_page(*again);
                     }),
                     &entry);
    gtk_box_pack_start(GTK_BOX(box), text, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), reload, FALSE, FALSE, 0);
    // The view is kept (with its settings and scripts) while the notice stands in its place.
    g_object_ref(entry.view);
    gtk_container_remove(GTK_CONTAINER(entry.window), GTK_WIDGET(entry.view));
    gtk_container_add(GTK_CONTAINER(entry.window), box);
    gtk_widget_show_all(box);
    entry.stopped_notice = box;
}

gboolean GtkShell::on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                     gpointer data) {
    auto* entry = static_cast<WindowEntry*>(data);
    entry->shell->handle_message(*entry, value, reply);
    return TRUE;
}

void GtkShell::handle_message(WindowEntry& entry, JSCValue* value, WebKitScriptMessageReply* reply) {
    // Only the main frame of one of the app's own documents reaches the native side: its bridge
    // puts the window's token before every message, and no other frame is given the token.
    // Anything else gets no answer at all.
    if (!entry.app_document || !jsc_value_is_string(value)) return;
    gchar* raw = jsc_value_to_string(value);
    std::string_view text(raw);
    if (!starts_with_token(text, entry.bridge_token)) {
        g_free(raw);
        g_debug("[sonmerith shell] a message without the bridge's token was not answered");
        return;
    }
    text.remove_prefix(entry.bridge_token.size());
    auto message = read_page_message(text);
    g_free(raw);
    if (!message) {
        const std::string envelope = envelope_text(false, json_text(Json(message.error())));
        webkit_script_message_reply_return_error_message(reply, envelope.c_str());
        return;
    }
    if (!entry.link) new_document(entry);
    const std::uint64_t call_id = entry.next_call++;
    entry.replies.emplace(call_id, webkit_script_message_reply_ref(reply));
    Invocation call;
    call.command = std::move(message->command);
    call.args = std::move(message->args);
    call.window_label = entry.spec.label;
    call.link = entry.link;
    call.responder = Responder(entry.link, call_id, call.command);
    if (message->refusal) {
        call.responder.reject(Json(std::move(*message->refusal)));
        return;
    }

    if (is_page_operation(call.command)) {
        guarded("page operation",
                [&] { answer_page_operation(*this, events_, std::move(call), PageOrigin::AppPages); });
        return;
    }
    guarded("invoke handler", [&] {
        std::optional<Invocation> unhandled;
        if (hooks_.invoke) {
            unhandled = hooks_.invoke(std::move(call));
        } else {
            unhandled = std::move(call);
        }
        if (unhandled) unhandled->responder.reject(Json(not_found_text(unhandled->command)));
    });
}

void GtkShell::serve(WebKitURISchemeRequest* request) {
    auto fail = [&](const std::string& why) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, why.c_str());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
    };
    const char* raw_path = webkit_uri_scheme_request_get_path(request);
    g_debug("[sonmerith shell] serving %s", webkit_uri_scheme_request_get_uri(request));
    auto path = pages::decode_url_path(raw_path != nullptr ? raw_path : "/");
    if (!path) return fail(path.error().message);
    auto served = pages_.serve(*path);
    if (!served) {
        g_warning("[sonmerith shell] %s", served.error().message.c_str());
        return fail(served.error().message);
    }
    const gsize size = served->body.size();
    GBytes* bytes = g_bytes_new(served->body.data(), size);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    g_object_unref(stream);
    webkit_uri_scheme_response_set_content_type(response, served->mime_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", pages::content_security_policy().c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

// --- Tray --------------------------------------------------------------------------------------

std::expected<void, ShellError> GtkShell::create_tray(TraySpec spec) {
    if (tray_ != nullptr) return std::unexpected(ShellError{"the tray icon exists already"});
    // The indicator's bus path is built from its id with "-" written as "_".
    {
        // Debian 13's indicator library marks its constructor deprecated in favour of a
        // successor that system does not carry in its main archive: the call stays, and so
        // does the library both systems have (indicator_notice.hpp).
        const IndicatorNoticeFilter quiet;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        tray_ = app_indicator_new(spec.id.c_str(), "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
#pragma GCC diagnostic pop
    }
    tray_on_click_ = std::move(spec.on_click);
    tray_title_ = spec.tooltip.empty() ? config_.product_name : spec.tooltip;
    app_indicator_set_title(tray_, tray_title_.c_str());
    if (!spec.icon_png.empty()) {
        if (auto icon = set_tray_icon(std::move(spec.icon_png)); !icon) return icon;
    }
    if (spec.menu) {
        if (auto menu = set_tray_menu(std::move(spec.menu)); !menu) return menu;
    }
    app_indicator_set_status(tray_, APP_INDICATOR_STATUS_ACTIVE);
    return {};
}

std::expected<void, ShellError> GtkShell::set_tray_menu(TrayMenuHandle menu) {
    if (tray_ == nullptr) return std::unexpected(ShellError{"there is no tray icon"});
    tray_menu_ = std::move(menu);
    GtkWidget* widget =
        render_tray_menu(tray_menu_ ? *tray_menu_ : TrayMenu{}, [this](std::string_view id) { tray_click(id); });
    app_indicator_set_menu(tray_, GTK_MENU(widget));
    return {};
}

std::expected<void, ShellError> GtkShell::set_tray_icon(std::vector<std::uint8_t> png) {
    if (tray_ == nullptr) return std::unexpected(ShellError{"there is no tray icon"});
    // The run's folder is gone with the loop's end; nothing may make it again.
    if (ended_) return std::unexpected(ShellError{std::string(event_loop_ended_text)});
    // Each image gets a new file name so that the tray host reloads it. The indicator is given the
    // file's absolute path, never a theme folder: with a theme folder and no tray host on the bus,
    // the indicator's status-icon fallback scans the theme's search path past its end.
    std::string why;
    const char* folder = run_folder(why);
    if (folder == nullptr) return std::unexpected(ShellError{"cannot store the tray icon: " + why});
    const std::string file = fmt::format("{}/tray-icon-{}.png", folder, ++tray_icons_written_);
    GError* error = nullptr;
    if (!g_file_set_contents(file.c_str(), reinterpret_cast<const gchar*>(png.data()), static_cast<gssize>(png.size()),
                             &error)) {
        ShellError failure{std::string("cannot store the tray icon: ") + error->message};
        g_error_free(error);
        return std::unexpected(failure);
    }
    app_indicator_set_icon_full(tray_, file.c_str(), tray_title_.c_str());
    // The image no longer shown: the indicator and its host now read the new file.
    if (!tray_icon_file_.empty()) g_remove(tray_icon_file_.c_str());
    tray_icon_file_ = file;
    return {};
}

const char* GtkShell::run_folder(std::string& why) {
    if (run_folder_ == nullptr) {
        GError* error = nullptr;
        run_folder_ = g_dir_make_tmp("sonmerith-XXXXXX", &error);
        if (run_folder_ == nullptr) {
            why = error->message;
            g_error_free(error);
            return nullptr;
        }
        // Which process this run is, under a lock held while it runs, so that a later run can
        // tell this folder was left by a killed one; then the folders earlier killed runs left.
        run_owner_ = hold_run_owner(run_folder_);
        if (!sweeper_.joinable()) {
            try {
                sweeper_ =
                    std::thread([temporary = std::string(g_get_tmp_dir())] { sweep_killed_runs_folders(temporary); });
            } catch (const std::system_error&) {
                // No thread to spare: the folders wait for a later run.
            }
        }
    }
    return run_folder_;
}

void GtkShell::remove_run_folder() {
    if (run_folder_ == nullptr) return;
    // Only what this run wrote there: the current tray image and the record of its owner.
    if (!tray_icon_file_.empty()) g_remove(tray_icon_file_.c_str());
    tray_icon_file_.clear();
    g_remove(fmt::format("{}/{}", run_folder_, kRunOwnerFile).c_str());
    if (run_owner_ >= 0) ::close(run_owner_);
    run_owner_ = -1;
    g_rmdir(run_folder_);
    g_free(run_folder_);
    run_folder_ = nullptr;
}

}  // namespace

std::expected<std::unique_ptr<Shell>, ShellError> create_gtk_shell(AppConfig config, std::vector<std::string> arguments,
                                                                   GtkShellOptions options) {
    // gtk_init would end the process without a display; the checking form answers instead.
    if (!gtk_init_check(nullptr, nullptr)) {
        const char* display = g_getenv("DISPLAY");
        return std::unexpected(
            ShellError{fmt::format("cannot open the display{}", display != nullptr && *display != '\0'
                                                                    ? fmt::format(" {}", display)
                                                                    : std::string(" (DISPLAY is not set)"))});
    }
    return std::make_unique<GtkShell>(std::move(config), std::move(arguments), options);
}

}  // namespace sonmerith::shell::gtk
