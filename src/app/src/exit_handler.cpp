#include "sonmerith/app/exit_handler.hpp"

#include "sonmerith/audio/direct_stop.hpp"
#include "sonmerith/audio/systemwide_error.hpp"

#include <fmt/format.h>

#include <optional>

namespace sonmerith::app {
namespace {

// With the lock held: turns correction off when it runs and the user wants it reverted.
void auto_revert(commands::Executor& executor, const Console& console) {
    if (!executor.running() || !executor.controller().state().auto_revert) return;
    console.out("[sonmerith systemwide] exit auto-revert\u2026");
    if (auto done = executor.disable(); !done) {
        console.err("[sonmerith systemwide] exit auto-revert failed: " + audio::display(done.error()));
    }
}

void hand_back_default_output(const ExitParts& parts) {
    const auto deadline = parts.time->now() + std::chrono::nanoseconds(parts.timings.exit_executor_wait);
    for (;;) {
        // The start-up pass takes the executor to engage what the previous run left on: until
        // it has ended, the executor is busy even when its lock happens to be free.
        if (!parts.startup_pass_done || parts.startup_pass_done->load()) {
            auto tried = parts.systemwide->mutex().try_lock();
            if (tried) {
                auto_revert(**tried, parts.console);
                return;
            }
            if (tried.error() == core::LockError::Poisoned) {
                // A holder failed while holding it: the lock was free a moment ago and is used
                // all the same.
                commands::ExecutorGuard guard = parts.systemwide->mutex().lock_anyway();
                auto_revert(*guard, parts.console);
                return;
            }
        }
        if (parts.time->now() >= deadline) {
            parts.console.err(
                "[sonmerith systemwide] exit: executor busy >3s \u2014 stopping the bridge directly so the default "
                "output is handed back");
            audio::stop_systemwide();
            return;
        }
        parts.time->sleep_for(std::chrono::nanoseconds(parts.timings.exit_executor_retry));
    }
}

}  // namespace

void run_exit_sequence(const ExitParts& parts) {
    parts.lifecycle->shutting_down.store(true);
    if (parts.systemwide) hand_back_default_output(parts);
    std::optional<EngineChild> child;
    {
        std::lock_guard startup_cs(parts.lifecycle->startup_cs);
        if (parts.process) child = parts.process->take();
    }
    if (child) {
        parts.console.out("[sonmerith] Shutting down engine sidecar...");
        terminate_engine_child(*child, parts.timings, *parts.time);
    }
}

}  // namespace sonmerith::app
