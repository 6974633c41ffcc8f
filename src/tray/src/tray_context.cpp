/*
 * Counts running workers so that wait_idle can block until none is left, and gives out the
 * sidecar's address only once the ready flag is set. A started() without its ended() would make
 * that wait endless.
 */
#include "sonmerith/tray/tray_context.hpp"

namespace sonmerith::tray {

void WorkerCount::started() {
    std::lock_guard lock(mutex_);
    ++running_;
}

void WorkerCount::ended() {
    std::lock_guard lock(mutex_);
    if (--running_ == 0) idle_.notify_all();
}

void WorkerCount::wait_idle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return running_ == 0; });
}

std::optional<std::string> proven_sidecar_base(const TrayContext& context) {
    if (!context.engine_url || !context.engine_ready) return std::nullopt;
    if (!context.engine_ready->ready.load()) return std::nullopt;
    return context.engine_url->url();
}

}  // namespace sonmerith::tray
