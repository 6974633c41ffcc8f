/*
 * Runs the background thread that keeps the tray up to date. Each pass polls the sidecar, takes a
 * snapshot and posts the menu and icon if either differs from the last post; the wait after it
 * changes only the icon, while the mismatch dot blinks. An exception is reported and ends just
 * that pass. Destroying the Watcher joins the thread, which uses the object through a raw pointer.
 */
#include "sonmerith/tray/watcher.hpp"

#include "sonmerith/hal/hal.hpp"
#include "sonmerith/tray/menu_render.hpp"
#include "sonmerith/tray/plugin_mismatch.hpp"
#include "sonmerith/tray/snapshot.hpp"
#include "sonmerith/tray/tray_log.hpp"

#include <fmt/core.h>

#include <chrono>
#include <exception>
#include <optional>
#include <vector>

namespace sonmerith::tray {
namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t kEngagedWaitNs = 2'000'000'000;
constexpr std::uint64_t kIdleWaitNs = 5'000'000'000;
constexpr std::uint64_t kBlinkStepNs = 250'000'000;
// Two blink steps past the 10000 ms at which choose_icon holds the dot steady, so the short steps
// go on long enough to post the steady dot.
constexpr std::uint64_t kBlinkingBelowMs = 10500;

// What the watcher posted last with a full apply, and the icon it shows now.
struct Posted {
    // Empty until the first post, so the first completed snapshot is posted whatever it holds, and
    // the blink loop leaves the icon alone before that.
    std::optional<std::vector<MenuItem>> items;
    TrayIcon icon = TrayIcon::Off;
};

}  // namespace

std::unique_ptr<Watcher> Watcher::spawn(std::shared_ptr<TrayContext> context) {
    std::unique_ptr<Watcher> watcher(new Watcher(std::move(context)));
    watcher->thread_ = std::thread([self = watcher.get()] { self->run(); });
    return watcher;
}

Watcher::Watcher(std::shared_ptr<TrayContext> context) : context_(std::move(context)) {}

Watcher::~Watcher() { stop(); }

void Watcher::stop() {
    // The thread reads this flag only between passes, so the join can last for the rest of a pass
    // and its wait.
    stopping_.store(true);
    if (thread_.joinable()) thread_.join();
}

void Watcher::run() {
    Posted posted;
    while (!stopping_.load()) {
        TrayState state = TrayState::Off;
        bool engaged = false;
        try {
            track_plugin_mismatch(read_plugin_mismatch(*context_));
            const MenuSnapshot snapshot = capture_snapshot(*context_);
            MenuModel model = MenuModel::from(snapshot);
            state = choose_state(snapshot);
            const TrayIcon icon = choose_icon(state, mismatch_for_ms());
            if (!posted.items || *posted.items != model.items || icon != posted.icon) {
                tray_log(context_->data_dir, watch_line(state, icon, snapshot));
                posted.items = model.items;
                posted.icon = icon;
                apply(context_, std::move(model), icon);
            }
            engaged = snapshot.routing.is(core::RoutingState::Kind::Engaged);
        } catch (const std::exception& error) {
            context_->err(fmt::format("[sonmerith tray] watch pass failed: {}", error.what()));
        }

        hal::TimeSource& clock = hal::time_source();
        const std::uint64_t deadline = clock.now_ns() + (engaged ? kEngagedWaitNs : kIdleWaitNs);
        while (clock.now_ns() < deadline) {
            const std::optional<std::uint64_t> age = mismatch_for_ms();
            // Nothing is blinking, so the rest of the wait is slept in one go.
            if (!age || *age >= kBlinkingBelowMs) {
                clock.sleep_until_ns(deadline);
                break;
            }
            // A blink phase lasts 500 ms, so a 250 ms step looks at each about twice and the icon
            // is posted only when it flips.
            clock.sleep_for(std::chrono::nanoseconds(kBlinkStepNs));
            const TrayIcon icon = choose_icon(state, mismatch_for_ms());
            if (posted.items && icon != posted.icon) {
                posted.icon = icon;
                apply_icon(context_, icon);
            }
        }
    }
}

}  // namespace sonmerith::tray
