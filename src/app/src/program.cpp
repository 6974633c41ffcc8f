/*
 * Connects the program's parts to the shell's hooks and owns the threads that work beside its
 * event loop. The set-up hook registers the shared states before it starts the threads that use
 * them, and the exit event later fetches the same objects to hand back the audio output and stop
 * the sidecar. lifecycle_ and startup_pass_done_ carry the coordination between those threads and
 * the exit. The hooks hold a pointer to this object, so it must outlive their use.
 */
#include "sonmerith/app/program.hpp"

#include "sonmerith/app/exit_handler.hpp"
#include "sonmerith/app/sidecar_lookup.hpp"
#include "sonmerith/app/startup_trace.hpp"
#include "sonmerith/audio/data_dir.hpp"
#include "sonmerith/audio/native_effects.hpp"
#include "sonmerith/commands/app_state.hpp"
#include "sonmerith/commands/command_table.hpp"
#include "sonmerith/commands/systemwide_handle.hpp"
#include "sonmerith/commands/systemwide_startup.hpp"
#include "sonmerith/core/env.hpp"
#include "sonmerith/hal/hal.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace sonmerith::app {
namespace {

constexpr const char* kMainWindow = "main";

}  // namespace

// Used for a second launch and for a reopen. The work is posted to the shell and holds it by
// reference, so the shell must still exist when it runs. The Regular policy comes first, undoing
// the Accessory policy set by a close or a hidden start.
void show_main_window(shell::Shell& shell) {
    (void)shell.post([&shell] {
        (void)shell.set_activation_policy(shell::ActivationPolicy::Regular);
        if (shell.has_window(kMainWindow)) {
            (void)shell.show_window(kMainWindow);
            (void)shell.focus_window(kMainWindow);
        }
    });
}

// Index 0 is the program's own name and is skipped. Only the exact word counts: "--hidden=1" does
// not match.
bool started_hidden(const std::vector<std::string>& arguments) {
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == "--hidden") return true;
    }
    return false;
}

// Keeps a value the user has set and otherwise writes "1". setenv changes the environment of the
// whole process and must not race with readers on other threads, so call this before any are
// started.
std::expected<void, std::string> settle_systemwide_switch() {
    if (core::env_text("SONMERITH_SYSTEMWIDE")) return {};
    if (::setenv("SONMERITH_SYSTEMWIDE", "1", 1) != 0) return std::unexpected(std::string(std::strerror(errno)));
    return {};
}

Program::Program(ProgramOptions options, shell::Shell& shell, runtime::Runtime& runtime)
    : options_(std::move(options)), shell_(shell), runtime_(runtime) {
    // The supervisor calls this function without checking it, and calling an empty std::function
    // throws.
    if (!options_.resource_dir) options_.resource_dir = [] { return resource_dir(); };
}

// The flag goes up before the joins so that engine_startup gives up at its next check instead of
// trying the remaining ports. A health wait already under way does not read the flag and first
// runs to its own end. A std::thread destroyed while joinable would terminate the process.
Program::~Program() {
    lifecycle_->shutting_down.store(true);
    for (std::thread& thread : threads_) {
        if (thread.joinable()) thread.join();
    }
}

// After this the destructor has nothing left to join and returns without waiting. The supervisor
// thread may still emit through the shell reference it holds.
void Program::detach_threads() {
    for (std::thread& thread : threads_) {
        if (thread.joinable()) thread.detach();
    }
}

shell::ShellHooks Program::hooks() {
    shell::ShellHooks hooks;
    auto context = std::make_shared<commands::CommandContext>(commands::CommandContext{runtime_, shell_.state(), {}});
    // The save panel's row runs its panel on this shell's UI thread.
    context->desktop = &shell_;
    context->network = options_.network;
    hooks.invoke = commands::make_invoke_handler(std::move(context));
    hooks.window_event = [this](shell::Shell& shell, shell::WindowEvent& event) { on_window_event(shell, event); };
    hooks.setup = [this](shell::Shell& shell) { setup(shell); };
    hooks.run_event = [this](shell::Shell& shell, const shell::RunEvent& event) { on_run_event(shell, event); };
    // The running instance's side of a second launch: its arguments and directory are ignored.
    hooks.second_launch = [](shell::Shell& shell, std::vector<std::string>, std::filesystem::path) {
        show_main_window(shell);
    };
    return hooks;
}

void Program::setup(shell::Shell& shell) {
    startup_mark("set-up: begin");
    // 1. The sidecar's states.
    auto url = std::make_shared<commands::EngineUrl>();
    auto process = std::make_shared<EngineProcess>();
    auto ready = std::make_shared<commands::EngineReady>();
    // The supervisor thread receives these same shared pointers, so the child it stores is the one
    // the exit event finds through the shell's state.
    shell.state().manage(url);
    shell.state().manage(process);
    shell.state().manage(ready);

    // 2. The one system-wide executor.
    auto handle =
        std::make_shared<commands::SystemwideHandle>(commands::Executor::load(audio::NativeEffects::from_env(), 5));
    shell.state().manage(handle);
    startup_mark("set-up: 2 executor loaded");

    // 3. The start-up pass on its own thread.
    const Console console = options_.console;
    // The flag is set only after the pass has returned. Until then the exit sequence treats the
    // executor as busy, even if its lock is free, and retries up to its deadline. The captured
    // handle keeps the executor alive for the thread.
    threads_.emplace_back([handle, console, done = startup_pass_done_] {
        commands::systemwide_startup(*handle, audio::sonmerith_base_dir(),
                                     commands::StartupLines{console.out, console.err});
        done->store(true);
    });
    startup_mark("set-up: 3 start-up pass started");

    // 4. The tray (states, icon, first menu, watcher), when the program has one.
    if (options_.tray_setup) options_.tray_setup(shell);
    startup_mark("set-up: 4 tray");

    // 5. The window.
    if (!started_hidden(shell.arguments())) {
        if (shell.has_window(kMainWindow)) {
            (void)shell.show_window(kMainWindow);
            (void)shell.focus_window(kMainWindow);
        }
    } else {
        (void)shell.set_activation_policy(shell::ActivationPolicy::Accessory);
    }
    startup_mark("set-up: 5 window");

    // 6. The sidecar, last.
    SupervisorSetup supervisor{
        options_.timings,
        &hal::time_source(),
        console,
        options_.resource_dir,
        audio::sonmerith_base_dir(),
        [&shell](std::string_view event, shell::Json payload) { (void)shell.emit(event, std::move(payload)); },
        url,
        ready,
        process,
        lifecycle_};
    // The thread owns its copy of the set-up and a share of the early start. A null early start
    // makes engine_startup probe and spawn from the first port itself.
    threads_.emplace_back([supervisor = std::move(supervisor), early = options_.early_sidecar] {
        engine_startup(supervisor, early.get());
    });
    startup_mark("set-up: 6 sidecar thread started");
}

// Applies to whichever window the event names; other event kinds pass through untouched.
void Program::on_window_event(shell::Shell& shell, shell::WindowEvent& event) {
    if (event.kind != shell::WindowEventKind::CloseRequested) return;
    // Closing never ends the program: the window goes away and the tray stays.
    event.prevent_close = true;
    (void)shell.hide_window(event.label);
    (void)shell.set_activation_policy(shell::ActivationPolicy::Accessory);
}

// quitting() is called for both the exit request and the exit itself, so it has to bear being
// called twice in one quit.
void Program::on_run_event(shell::Shell& shell, const shell::RunEvent& event) {
    switch (event.kind) {
        case shell::RunEventKind::Ready:
            startup_mark("loop ready");
            if (options_.quit_signals != nullptr) options_.quit_signals->loop_ready(shell);
            break;
        case shell::RunEventKind::ExitRequested:
            if (options_.quit_signals != nullptr) options_.quit_signals->quitting();
            break;
        case shell::RunEventKind::Exit:
            if (options_.quit_signals != nullptr) options_.quit_signals->quitting();
            // Runs on the calling thread and returns only after the output has been handled and a
            // stored child has been stopped or its termination checks have run out. A null process
            // or handle just skips its step.
            run_exit_sequence(ExitParts{options_.timings, &hal::time_source(), options_.console, lifecycle_,
                                        shell.state().get<EngineProcess>(),
                                        shell.state().get<commands::SystemwideHandle>(), startup_pass_done_});
            break;
        case shell::RunEventKind::Reopen: show_main_window(shell); break;
        default: break;
    }
}

}  // namespace sonmerith::app
