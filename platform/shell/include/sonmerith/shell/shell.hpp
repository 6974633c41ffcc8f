#pragma once

// What the program asks of its desktop shell. Two implementations: the GTK one
// (sonmerith_shell_gtk, real windows under a display) and the headless one
// (sonmerith_shell_headless, scripted and recorded by tests).
//
// Conventions shared by every operation:
// - Failures are values: std::expected<…, ShellError>. Nothing thrown leaves the shell, and
//   nothing thrown by a handler or callback is let through it (it is logged and dropped).
// - Threads: "UI thread" operations must be called on the UI thread (the set-up step, the
//   handlers and posted tasks run there); "any thread" ones may be called from anywhere.
//   post() is the way from another thread onto the UI thread.
// - Handlers run on the UI thread and must not block it.
// - Window facilities take a label; an unknown one fails with window_not_found_text.
// - Page operations (dotted names from the page: "app.version", "event.listen", …) are checked
//   against the configuration's grant by operation, window label and origin before anything
//   runs; see page_operations.hpp and README.md for the page-side surface.

#include "sonmerith/shell/app_config.hpp"
#include "sonmerith/shell/errors.hpp"
#include "sonmerith/shell/invoke.hpp"
#include "sonmerith/shell/json.hpp"
#include "sonmerith/shell/opener.hpp"
#include "sonmerith/shell/save_panel.hpp"
#include "sonmerith/shell/state.hpp"
#include "sonmerith/shell/tray.hpp"
#include "sonmerith/shell/window.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace sonmerith::shell {

class Shell;

// Everything the program installs before the loop starts.
struct ShellHooks {
    InvokeHandler invoke;
    // Once, on the UI thread, after the windows exist and before any invocation is delivered.
    std::function<void(Shell&)> setup;
    std::function<void(Shell&, WindowEvent&)> window_event;
    std::function<void(Shell&, const RunEvent&)> run_event;
    // The running instance's side of a second launch (that launch's arguments and working
    // directory); the second process itself ends with code 0 without running anything.
    std::function<void(Shell&, std::vector<std::string> arguments, std::filesystem::path working_dir)> second_launch;
};

class Shell {
public:
    virtual ~Shell() = default;

    // --- The event loop -------------------------------------------------------------------
    // Runs the loop until it ends and answers its exit code. A second instance (another
    // process runs under the configuration's identifier) hands its arguments to the first and
    // answers 0 at once. SIGINT, SIGTERM and SIGHUP end the loop like request_exit(0).
    virtual int run(ShellHooks hooks) = 0;
    // Any thread: asks the loop to end with `code`; ExitRequested, then Exit, reach the
    // run-event handler on the UI thread.
    virtual void request_exit(int code) = 0;
    // Any thread: runs `task` on the UI thread, in post order. Fails with
    // event_loop_ended_text once the loop has ended (the task is dropped, not run).
    virtual std::expected<void, ShellError> post(std::move_only_function<void()> task) = 0;
    virtual bool on_ui_thread() const = 0;
    // The process's arguments, program name first.
    virtual const std::vector<std::string>& arguments() const = 0;

    // --- Configuration and state (any thread) ---------------------------------------------
    virtual const AppConfig& config() const = 0;
    virtual StateRegistry& state() = 0;

    // --- Windows and activation (UI thread) -----------------------------------------------
    virtual std::expected<void, ShellError> show_window(std::string_view label) = 0;
    virtual std::expected<void, ShellError> hide_window(std::string_view label) = 0;
    virtual std::expected<void, ShellError> focus_window(std::string_view label) = 0;
    virtual bool has_window(std::string_view label) const = 0;
    virtual std::expected<void, ShellError> set_activation_policy(ActivationPolicy policy) = 0;

    // --- Events to the page (any thread) --------------------------------------------------
    // Delivers to every listener of `event` in every app page (see events.hpp for the kept
    // events). Fails only once the loop has ended.
    virtual std::expected<void, ShellError> emit(std::string_view event, Json payload) = 0;

    // --- Tray (UI thread) -----------------------------------------------------------------
    // Creates the one tray icon; a second call fails.
    virtual std::expected<void, ShellError> create_tray(TraySpec spec) = 0;
    // Replaces the icon's menu (null: no menu) or its image.
    virtual std::expected<void, ShellError> set_tray_menu(TrayMenuHandle menu) = 0;
    virtual std::expected<void, ShellError> set_tray_icon(std::vector<std::uint8_t> png) = 0;

    // --- Save panel (UI thread) -----------------------------------------------------------
    // Starts the panel and returns at once; `answer` is called later on the UI thread.
    virtual std::expected<void, ShellError> show_save_panel(SavePanelRequest request, SavePanelAnswer answer) = 0;

    // --- Opener (any thread) --------------------------------------------------------------
    // Hands `address` to the desktop when the configuration's opener scope matches it whole,
    // without waiting for the desktop's opener to end. `done` receives the outcome exactly once:
    // a refusal (opener_refused_text; nothing runs) or an opener that cannot start before this
    // returns, on the calling thread; the opener's end later, on another thread (see opener.hpp).
    virtual void open_url(std::string_view address, OpenerDone done) = 0;

    // --- Launch at login (any thread) -----------------------------------------------------
    // The login entry starts this program with the single argument "--hidden".
    virtual std::expected<void, ShellError> enable_launch_at_login() = 0;
    virtual std::expected<void, ShellError> disable_launch_at_login() = 0;
    virtual std::expected<bool, ShellError> launch_at_login_enabled() = 0;
};

}  // namespace sonmerith::shell
