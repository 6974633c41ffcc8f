#pragma once

// The tray's one set-up entry, called by the application's set-up step on the UI thread after
// it has registered SystemwideHandle, EngineUrl and EngineReady:
//   1. registers TrayMaps (no rows, generation 0), DriverProbeCache (empty), TrayGeneration (0)
//      and TrayMenuRing (empty) as application-wide state
//   2. renders the starting menu with the first generation and retains it; a failed render is
//      logged ("init static menu render failed: {error}" in the tray log and with the
//      "[sonmerith tray] " prefix on standard error) and the icon is built without a menu
//   3. builds the icon "sonmerith-tray" with the Off image and the click handler
//   4. starts the watcher, only when the icon was built; a failed build is reported as
//      "[sonmerith tray] init failed: {error}" and the program goes on without tray and watcher
//
// The menu's "Open Sonmerith…" runs the application's own show-window action, passed in here.

#include "sonmerith/audio/line_sink.hpp"
#include "sonmerith/shell/shell.hpp"
#include "sonmerith/tray/tray_context.hpp"
#include "sonmerith/tray/watcher.hpp"

#include <filesystem>
#include <functional>
#include <memory>

namespace sonmerith::tray {

struct TrayOptions {
    // Where the tray log, the profile listing and the last-active fallback live (the data
    // directory, sonmerith_base_dir()).
    std::filesystem::path data_dir;
    // The application's show-window action.
    std::function<void()> show_main_window;
    audio::LineSink err = audio::standard_error_lines();
    // Tests that drive the tray without a watcher turn it off; the program keeps it on.
    bool start_watcher = true;
};

// What the set-up built. The program keeps it for the life of the process: destroying it stops
// the watcher, which waits out the watcher's current sleep (up to 5 s). Tests stop the watcher
// and wait for click workers through it.
class Tray {
public:
    Tray(std::shared_ptr<TrayContext> context, std::unique_ptr<Watcher> watcher)
        : context_(std::move(context)), watcher_(std::move(watcher)) {}

    const std::shared_ptr<TrayContext>& context() const { return context_; }
    bool icon_built() const { return context_->icon_built.load(); }
    bool watching() const { return watcher_ != nullptr; }
    void stop_watcher() {
        if (watcher_) watcher_->stop();
    }
    void wait_for_workers() { context_->workers.wait_idle(); }

private:
    std::shared_ptr<TrayContext> context_;
    std::unique_ptr<Watcher> watcher_;
};

// UI thread. SystemwideHandle must be registered; EngineUrl and EngineReady may be missing (the
// tray then never contacts the sidecar).
std::unique_ptr<Tray> install_tray(shell::Shell& shell, TrayOptions options);

}  // namespace sonmerith::tray
