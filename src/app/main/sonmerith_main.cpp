// The program's entry: the termination signals taken, the system-wide switch, the audio
// platform, the configuration on its own thread, the GTK shell, then the loop with the
// program's handlers.

#include "sonmerith/app/console.hpp"
#include "sonmerith/app/program.hpp"
#include "sonmerith/app/quit_signals.hpp"
#include "sonmerith/app/sidecar_lookup.hpp"
#include "sonmerith/app/startup_trace.hpp"
#include "sonmerith/app_config/app_context.hpp"
#include "sonmerith/audio/data_dir.hpp"
#include "sonmerith/pluginhost/running_platform.hpp"
#include "sonmerith/runtime/runtime.hpp"
#include "sonmerith/shell/gtk/gtk_shell.hpp"
#include "sonmerith/tray/tray.hpp"
#include "sonmerith_app_pages.hpp"

#include <fmt/format.h>

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <optional>

namespace sonmerith::app {
namespace {

struct ConfigThreadResult {
    std::optional<std::expected<shell::AppConfig, shell::ShellError>> config;
};

void* build_config_on_thread(void* raw) {
    auto* result = static_cast<ConfigThreadResult*>(raw);
    result->config = app_config::build_app_context(interim_pages());
    return nullptr;
}

// The configuration, built on a thread with an 8 MiB stack; the line to show (the process then
// exits with 101) when that fails.
std::expected<shell::AppConfig, std::string> build_configuration() {
    ConfigThreadResult result;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 8u * 1024u * 1024u);
    pthread_t thread;
    const int created = pthread_create(&thread, &attributes, &build_config_on_thread, &result);
    pthread_attr_destroy(&attributes);
    if (created != 0) {
        return std::unexpected(fmt::format("unable to create thread with 8MiB stack: {}", std::strerror(created)));
    }
    pthread_join(thread, nullptr);
    if (!result.config || !*result.config) {
        return std::unexpected(fmt::format("the generated application configuration failed during creation: {}",
                                           result.config ? result.config->error().message : std::string("no result")));
    }
    return std::move(**result.config);
}

bool display_named() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') return true;
    }
    return false;
}

int sonmerith_main(int argc, char** argv, QuitSignals& quit_signals) {
    const Console console = standard_console();
    if (auto settled = settle_systemwide_switch(); !settled) {
        console.err("failed to set SONMERITH_SYSTEMWIDE: " + settled.error());
        return 101;
    }
    startup_mark("switch settled");
    // The sidecar takes longer to come up than the shell takes to be built: it is spawned now
    // (after the switch, which it inherits) and shown by the set-up step. Without a display the
    // shell cannot be built, so nothing is started then.
    std::shared_ptr<EarlySidecar> early_sidecar;
    if (display_named()) early_sidecar = EarlySidecar::start(ShellTimings{}, console, [] { return resource_dir(); });
    auto discard_early = [&early_sidecar] {
        if (early_sidecar) early_sidecar->discard();
    };
    // The audio platform as the system hands it to a running program: kept for the process's
    // whole life (the exit path still needs it after the loop's last event). It is opened
    // beside the configuration and the shell, which do not need it; its problems are still
    // shown before anything those say, and it is there before the set-up step.
    auto opening = std::async(std::launch::async, [] {
        auto* opened = pluginhost::open_running_audio_platform().release();
        startup_mark("audio platform opened");
        return opened;
    });
    bool platform_shown = false;
    auto show_platform = [&] {
        if (platform_shown) return;
        platform_shown = true;
        for (const std::string& problem : opening.get()->problems()) console.err("[sonmerith] " + problem);
    };

    // The runtime's threads are started beside the shell's start too.
    auto starting_runtime = std::async(std::launch::async, [] { return new runtime::Runtime(); });

    auto config = build_configuration();
    if (!config) {
        show_platform();
        console.err(config.error());
        discard_early();
        return 101;
    }
    startup_mark("configuration built");

    std::vector<std::string> arguments(argv, argv + argc);
    // The termination signals are taken by quit_signals since the first line of main.
    auto shell = shell::gtk::create_gtk_shell(std::move(*config), std::move(arguments),
                                              shell::gtk::GtkShellOptions{.take_termination_signals = false});
    show_platform();
    if (!shell) {
        console.err("error while building Sonmerith: " + shell.error().message);
        discard_early();
        return 101;
    }
    // The shell, the runtime and the program live as long as the process: the loop's end is
    // the process's end, and threads started at set-up may still reach them until then.
    startup_mark("shell built");
    shell::Shell* the_shell = shell->release();
    auto* runtime = starting_runtime.get();
    ProgramOptions options;
    options.quit_signals = &quit_signals;
    options.early_sidecar = early_sidecar;
    options.tray_setup = [](shell::Shell& desktop) {
        // Kept for the process's whole life, like the shell it draws into.
        static std::unique_ptr<tray::Tray> tray;
        tray = tray::install_tray(desktop, {.data_dir = audio::sonmerith_base_dir(),
                                            .show_main_window = [&desktop] { show_main_window(desktop); }});
    };
    auto* program = new Program(std::move(options), *the_shell, *runtime);
    startup_mark("loop starting");
    const int code = the_shell->run(program->hooks());
    // The loop has ended and the exit sequence has run: the process ends here, without waiting
    // for the start-up threads (the sidecar's may be polling a manual backend).
    program->detach_threads();
    // A second launch hands over without a set-up step: its early sidecar is nobody's.
    discard_early();
    return code;
}

}  // namespace
}  // namespace sonmerith::app

int main(int argc, char** argv) {
    sonmerith::app::startup_mark("main entered");
    // First, while this is the only thread: from here on a termination signal is a quit, held
    // until the loop can take it, and never ends the process before the exit sequence has run.
    sonmerith::app::QuitSignals& quit_signals = sonmerith::app::start_quit_signals(sonmerith::app::standard_console());
    sonmerith::app::startup_mark("quit signals taken");
    const int code = sonmerith::app::sonmerith_main(argc, argv, quit_signals);
    // The program ends with its loop; objects that start-up threads may still use are not
    // taken down under them.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
}
