// The program's entry: the termination signals taken, the system-wide switch, the audio
// platform, the configuration on its own thread, the GTK shell, then the loop with the
// program's handlers.

#include "sonmerith/app/console.hpp"
#include "sonmerith/app/program.hpp"
#include "sonmerith/app/quit_signals.hpp"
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

// The configuration, built on a thread with an 8 MiB stack; the process's exit code when that
// fails.
std::expected<shell::AppConfig, int> build_configuration(const Console& console) {
    ConfigThreadResult result;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 8u * 1024u * 1024u);
    pthread_t thread;
    const int created = pthread_create(&thread, &attributes, &build_config_on_thread, &result);
    pthread_attr_destroy(&attributes);
    if (created != 0) {
        console.err(fmt::format("unable to create thread with 8MiB stack: {}", std::strerror(created)));
        return std::unexpected(101);
    }
    pthread_join(thread, nullptr);
    if (!result.config || !*result.config) {
        console.err(fmt::format("the generated application configuration failed during creation: {}",
                                result.config ? result.config->error().message : std::string("no result")));
        return std::unexpected(101);
    }
    return std::move(**result.config);
}

int sonmerith_main(int argc, char** argv, QuitSignals& quit_signals) {
    const Console console = standard_console();
    if (auto settled = settle_systemwide_switch(); !settled) {
        console.err("failed to set SONMERITH_SYSTEMWIDE: " + settled.error());
        return 101;
    }
    // The audio platform as the system hands it to a running program: kept for the process's
    // whole life (the exit path still needs it after the loop's last event).
    auto* platform = pluginhost::open_running_audio_platform().release();
    for (const std::string& problem : platform->problems()) console.err("[sonmerith] " + problem);

    auto config = build_configuration(console);
    if (!config) return config.error();

    std::vector<std::string> arguments(argv, argv + argc);
    // The termination signals are taken by quit_signals since the first line of main.
    auto shell = shell::gtk::create_gtk_shell(std::move(*config), std::move(arguments),
                                              shell::gtk::GtkShellOptions{.take_termination_signals = false});
    if (!shell) {
        console.err("error while building Sonmerith: " + shell.error().message);
        return 101;
    }
    // The shell, the runtime and the program live as long as the process: the loop's end is
    // the process's end, and threads started at set-up may still reach them until then.
    shell::Shell* the_shell = shell->release();
    auto* runtime = new runtime::Runtime();
    ProgramOptions options;
    options.quit_signals = &quit_signals;
    options.tray_setup = [](shell::Shell& desktop) {
        // Kept for the process's whole life, like the shell it draws into.
        static std::unique_ptr<tray::Tray> tray;
        tray = tray::install_tray(desktop, {.data_dir = audio::sonmerith_base_dir(),
                                            .show_main_window = [&desktop] { show_main_window(desktop); }});
    };
    auto* program = new Program(std::move(options), *the_shell, *runtime);
    const int code = the_shell->run(program->hooks());
    // The loop has ended and the exit sequence has run: the process ends here, without waiting
    // for the start-up threads (the sidecar's may be polling a manual backend).
    program->detach_threads();
    return code;
}

}  // namespace
}  // namespace sonmerith::app

int main(int argc, char** argv) {
    // First, while this is the only thread: from here on a termination signal is a quit, held
    // until the loop can take it, and never ends the process before the exit sequence has run.
    sonmerith::app::QuitSignals& quit_signals = sonmerith::app::start_quit_signals(sonmerith::app::standard_console());
    const int code = sonmerith::app::sonmerith_main(argc, argv, quit_signals);
    // The program ends with its loop; objects that start-up threads may still use are not
    // taken down under them.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
}
