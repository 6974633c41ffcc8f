#pragma once

// The program `sonmerith` from process entry to its running event loop, and what its
// handlers do.
//
// Entry (main/sonmerith_main.cpp): the termination signals are taken first (quit_signals.hpp),
// then the system-wide switch is fixed in the environment, the running program's audio
// platform is opened, the configuration is built on a thread with an 8 MiB stack, the desktop
// shell is built and its loop runs with the handlers below. Without a display the shell cannot
// be built: "error while building Sonmerith: {why}", exit code 101. A display lost while the
// loop runs ends the program with exit code 1, after the exit sequence (the GTK shell's).
//
// The set-up step, once, on the UI thread, in this order:
//   1. EngineUrl ("http://127.0.0.1:8002"), EngineProcess (empty), EngineReady (false).
//   2. The system-wide executor (effects from the environment, intensity 5) as SystemwideHandle.
//   3. The system-wide start-up pass on a thread of its own.
//   4. The tray's set-up hook, when there is one (without it the program runs without an icon).
//   5. The window: "--hidden" (exactly, any position) leaves it hidden and the program tray-only;
//      otherwise "main" is shown and focused.
//   6. The sidecar start-up on a thread of its own, last. The executable spawns the sidecar
//      earlier, at its entry (EarlySidecar, engine_supervisor.hpp), so that it comes up while
//      the shell is built; this step takes it over and shows the spawn only now.
//
// Handlers: closing "main" hides it and makes the program tray-only (the program keeps
// running); the exit event runs the shutdown sequence (exit_handler.hpp); a reopen and a
// second launch show the window (show_main_window). The ready event hands a termination
// signal held since start-up to the loop, and from the exit request on further signals change
// nothing (quit_signals.hpp).

#include "sonmerith/app/console.hpp"
#include "sonmerith/app/engine_supervisor.hpp"
#include "sonmerith/app/quit_signals.hpp"
#include "sonmerith/app/shell_timings.hpp"
#include "sonmerith/commands/network_settings.hpp"
#include "sonmerith/runtime/runtime.hpp"
#include "sonmerith/shell/shell.hpp"

#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace sonmerith::app {

struct ProgramOptions {
    ShellTimings timings;
    Console console = standard_console();
    // R; the program's is "resources" beside its executable.
    std::function<std::expected<std::filesystem::path, std::string>()> resource_dir;
    // Steps 4 to 7 of the tray (states, icon, first menu, watcher), on the UI thread.
    std::function<void(shell::Shell&)> tray_setup;
    // Where catalog_refresh and fetch_update_manifest go and whom they trust. The program
    // keeps the built-in settings; test set-ups point them at loopback servers.
    commands::NetworkSettings network = commands::NetworkSettings::built_in();
    // The process's termination signals, when the program takes them (the executable does):
    // told when the loop is ready and when the program starts quitting.
    QuitSignals* quit_signals = nullptr;
    // The sidecar started at the process's entry (the executable does), taken over by step 6.
    std::shared_ptr<EarlySidecar> early_sidecar;
};

// Posts the show-window task: regular activation policy, then "main" shown and focused. Every
// failure (of the post too) is ignored.
void show_main_window(shell::Shell& shell);

// True when an argument after the program name is exactly "--hidden".
bool started_hidden(const std::vector<std::string>& arguments);

// Leaves SONMERITH_SYSTEMWIDE alone when it is set and valid text; otherwise sets it to "1"
// (the switch's built-in default). Fails with the system's reason when it cannot be set.
std::expected<void, std::string> settle_systemwide_switch();

// The handlers and the states of one run of the program on `shell`. Lives as long as the loop;
// its destructor waits for the threads it started (the program itself ends the process
// instead).
class Program {
public:
    Program(ProgramOptions options, shell::Shell& shell, runtime::Runtime& runtime);
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    shell::ShellHooks hooks();

    // Lets the threads run on when the process ends without this object's destruction.
    void detach_threads();

private:
    void setup(shell::Shell& shell);
    void on_window_event(shell::Shell& shell, shell::WindowEvent& event);
    void on_run_event(shell::Shell& shell, const shell::RunEvent& event);

    ProgramOptions options_;
    shell::Shell& shell_;
    runtime::Runtime& runtime_;
    std::shared_ptr<SidecarLifecycle> lifecycle_ = std::make_shared<SidecarLifecycle>();
    // Set when the system-wide start-up pass has ended (the exit sequence waits for it).
    std::shared_ptr<std::atomic<bool>> startup_pass_done_ = std::make_shared<std::atomic<bool>>(false);
    std::vector<std::thread> threads_;
};

}  // namespace sonmerith::app
