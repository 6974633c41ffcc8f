#pragma once

// What every part of the tray reaches: the shell, the data directory, the application's states
// and the tray's own. Built once by the set-up entry (tray.hpp) and shared by the watcher, the
// click workers and the tasks posted to the UI thread; it lives as long as any of them.

#include "sonmerith/audio/line_sink.hpp"
#include "sonmerith/commands/app_state.hpp"
#include "sonmerith/commands/systemwide_handle.hpp"
#include "sonmerith/shell/shell.hpp"
#include "sonmerith/tray/tray_states.hpp"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace sonmerith::tray {

// Counts the click workers that have not ended yet, so that a test can wait for them.
class WorkerCount {
public:
    void started();
    void ended();
    void wait_idle();

private:
    std::mutex mutex_;
    std::condition_variable idle_;
    std::size_t running_ = 0;
};

struct TrayContext {
    shell::Shell* shell = nullptr;
    std::filesystem::path data_dir;
    // The application's show-window action (sets the regular policy, shows and focuses "main").
    std::function<void()> show_main_window;

    std::shared_ptr<commands::SystemwideHandle> handle;
    std::shared_ptr<commands::EngineUrl> engine_url;      // null when not registered
    std::shared_ptr<commands::EngineReady> engine_ready;  // null when not registered
    std::shared_ptr<TrayMaps> maps;
    std::shared_ptr<TrayGeneration> generation;
    std::shared_ptr<TrayMenuRing> ring;
    std::shared_ptr<DriverProbeCache> probe_cache;

    // Set once the icon "sonmerith-tray" was built; apply tasks do nothing without it.
    std::atomic<bool> icon_built{false};
    // The "[sonmerith tray] …" lines for standard error.
    audio::LineSink err = audio::standard_error_lines();
    WorkerCount workers;
};

// The sidecar's base address, but only once it has proved itself (EngineReady): before that
// the port may belong to anyone, so the tray sends it nothing.
std::optional<std::string> proven_sidecar_base(const TrayContext& context);

}  // namespace sonmerith::tray
