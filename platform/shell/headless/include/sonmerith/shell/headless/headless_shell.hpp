#pragma once

// The headless shell: the whole Shell interface on a UI thread of its own, with no display.
// Tests script and record every facility through its Driver; the program's code cannot tell
// it from the GTK shell.
//
// Differences that are part of the contract:
// - No instance guard and no signal handlers: the driver plays a second launch and a quit.
// - The opener checks the scope exactly as the GTK shell does; accepted addresses are recorded
//   and, only with `real_opener`, also handed to xdg-open.

#include "sonmerith/shell/events.hpp"
#include "sonmerith/shell/launch_at_login.hpp"
#include "sonmerith/shell/shell.hpp"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace sonmerith::shell::headless {

class Driver;

struct HeadlessOptions {
    // The program the launch-at-login entry starts.
    std::filesystem::path program = "/usr/bin/sonmerith";
    bool real_opener = false;
};

class HeadlessShell final : public Shell {
public:
    HeadlessShell(AppConfig config, std::vector<std::string> arguments, HeadlessOptions options = {});
    ~HeadlessShell() override;  // ends the loop (exit code 0) when it still runs, then joins

    // The test side of every facility.
    Driver& driver();

    // Starts the UI thread and runs the set-up step there; returns once it has returned.
    void start(ShellHooks hooks);
    // Waits for the loop to end; answers its exit code.
    int wait();

    // --- Shell ----------------------------------------------------------------------------
    int run(ShellHooks hooks) override;  // start + wait
    void request_exit(int code) override;
    std::expected<void, ShellError> post(std::move_only_function<void()> task) override;
    bool on_ui_thread() const override;
    const std::vector<std::string>& arguments() const override;
    const AppConfig& config() const override;
    StateRegistry& state() override;
    std::expected<void, ShellError> show_window(std::string_view label) override;
    std::expected<void, ShellError> hide_window(std::string_view label) override;
    std::expected<void, ShellError> focus_window(std::string_view label) override;
    bool has_window(std::string_view label) const override;
    std::expected<void, ShellError> set_activation_policy(ActivationPolicy policy) override;
    std::expected<void, ShellError> emit(std::string_view event, Json payload) override;
    std::expected<void, ShellError> create_tray(TraySpec spec) override;
    std::expected<void, ShellError> set_tray_menu(TrayMenuHandle menu) override;
    std::expected<void, ShellError> set_tray_icon(std::vector<std::uint8_t> png) override;
    std::expected<void, ShellError> show_save_panel(SavePanelRequest request, SavePanelAnswer answer) override;
    void open_url(std::string_view address, OpenerDone done) override;
    std::expected<void, ShellError> enable_launch_at_login() override;
    std::expected<void, ShellError> disable_launch_at_login() override;
    std::expected<bool, ShellError> launch_at_login_enabled() override;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace sonmerith::shell::headless
