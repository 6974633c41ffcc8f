/*
 * Gathers what the menu and the icon need into one MenuSnapshot and derives the tray's state and
 * icon from it. capture_snapshot lists devices, probes the driver and reads the profile folder
 * first, then holds the executor lock while it checks liveness and copies routing, state and
 * levels, so that these belong to one moment. refresh runs the whole path from snapshot to apply,
 * while the watcher calls the same steps itself so that it can leave out posts that would change
 * nothing.
 */
#include "sonmerith/tray/snapshot.hpp"

#include "sonmerith/audio/bridge_health.hpp"
#include "sonmerith/audio/device_list.hpp"
#include "sonmerith/commands/systemwide_ops.hpp"
#include "sonmerith/core/diagnostic.hpp"
#include "sonmerith/core/virtual_device.hpp"
#include "sonmerith/hal/hal.hpp"
#include "sonmerith/tray/menu_render.hpp"
#include "sonmerith/tray/plugin_mismatch.hpp"
#include "sonmerith/tray/tray_log.hpp"

#include <fmt/core.h>

#include <algorithm>

namespace sonmerith::tray {
namespace {

constexpr std::uint64_t kSecondNs = 1'000'000'000;

using RoutingKind = core::RoutingState::Kind;

bool running(const core::RoutingState& routing) {
    return routing.is(RoutingKind::Engaging) || routing.is(RoutingKind::Engaged);
}

bool lists_output(const core::DeviceList& devices, const std::string& uid) {
    return std::ranges::any_of(devices.outputs, [&](const core::AudioDevice& device) { return device.id == uid; });
}

// The cache lock is held during the probe, so callers arriving together wait for one result
// instead of each probing. It is taken before the executor lock; code that holds the executor must
// not call this, or the two orders could deadlock.
bool probe_driver_cached(TrayContext& context) {
    std::lock_guard cache_lock(context.probe_cache->mutex);
    const std::uint64_t now = hal::host_time_ns();
    if (const auto& probe = context.probe_cache->probe; probe) {
        // A clock reading that isn't later than the stored one counts as age 0, so the entry is
        // still used.
        const std::uint64_t elapsed = now > probe->at_ns ? now - probe->at_ns : 0;
        if (elapsed / kSecondNs < kProbeCacheSeconds) return probe->present;
    }
    core::DriverStatus status;
    {
        commands::ExecutorGuard guard = commands::lock_anyway(*context.handle);
        status = guard->probe_driver();
    }
    const bool present = status.installed && status.healthy;
    context.probe_cache->probe = DriverProbe{now, present};
    return present;
}

}  // namespace

MenuSnapshot capture_snapshot(TrayContext& context) {
    MenuSnapshot snapshot;
    snapshot.flag_enabled = commands::systemwide_flag_on();
    const auto devices = audio::list_audio_devices();
    snapshot.driver_present = probe_driver_cached(context);
    std::vector<std::string> profiles = profiles_on_disk(context.data_dir);
    // Directory iteration has no fixed order. Without the sort the same profiles could come out
    // rearranged on the next pass and look like a changed menu.
    std::ranges::stable_sort(profiles);

    {
        commands::ExecutorGuard guard = commands::lock_anyway(*context.handle);
        commands::Executor& executor = *guard;
        const std::optional<core::OutputSel>& current = executor.controller().state().current_output;
        // Presence is assumed unless a listing shows otherwise: with no output chosen, or when the
        // listing failed, nothing is known to be lost.
        bool output_present = true;
        if (current && devices && !lists_output(*devices, current->device_uid)) {
            output_present = false;
            if (running(executor.routing())) {
                // The engaged output seems gone: look once more before reverting over it.
                const auto again = audio::list_audio_devices();
                // A failed second listing again counts as present; only a listing that succeeds
                // and lacks the device leaves it lost.
                output_present = !again || lists_output(*again, current->device_uid);
            }
        }
        snapshot.output_present = output_present;
        if (running(executor.routing())) {
            // The liveness check is made for its effect on the routing, so it has to come before
            // the copies below, or they would show the routing from before it.
            const bool alive = commands::bridge_liveness(executor, output_present);
            (void)executor.check_liveness(alive);
        }
        snapshot.routing = executor.routing();
        snapshot.state = executor.controller().state();
        snapshot.profile_outputs = executor.profile_outputs();
        snapshot.dim_amount_db = executor.live_values().dim_amount_db;
        snapshot.intensity = executor.intensity();
        snapshot.mute = executor.live_values().mute;
        snapshot.dim = executor.live_values().dim;
        snapshot.mono = executor.live_values().mono;
        // A degraded engine is shown as bypass even if the bypass switch is off, so choose_state
        // gives Off instead of Active.
        snapshot.bypass = executor.live_values().bypass || audio::systemwide_engine_degraded().has_value();
        snapshot.auto_revert = executor.controller().state().auto_revert;
        const std::uint64_t now = hal::host_time_ns();
        {
            // The note and mismatch mutexes are taken inside the executor lock. Code holding
            // either of them must not wait for the executor.
            std::lock_guard note_lock(ACTION_NOTE.mutex);
            if (const auto& note = ACTION_NOTE.note; note) {
                const std::uint64_t age = now > note->set_at_ns ? now - note->set_at_ns : 0;
                // An expired note isn't erased here, just left out of the snapshot.
                if (age / kSecondNs < kActionNoteSeconds) snapshot.action_note = note->text;
            }
        }
        {
            std::lock_guard mismatch_lock(MISMATCH.mutex);
            snapshot.plugin_mismatch = MISMATCH.track.text;
        }
    }
    snapshot.has_profiles = !profiles.empty();
    snapshot.profiles_on_disk = std::move(profiles);
    return snapshot;
}

// The order of the tests is the precedence. The flag being off beats any routing; a missing driver
// or output matters only while Engaged, and there it beats bypass, so the result is Alert even
// when bypassed.
TrayState choose_state(const MenuSnapshot& snapshot) {
    if (!snapshot.flag_enabled) return TrayState::Off;
    switch (snapshot.routing.kind()) {
        case RoutingKind::Idle: return TrayState::Off;
        case RoutingKind::Engaging:
        case RoutingKind::Reverting: return TrayState::Engaging;
        case RoutingKind::Engaged: break;
    }
    if (snapshot.driver_present && snapshot.output_present) {
        return snapshot.bypass ? TrayState::Off : TrayState::Active;
    }
    return TrayState::Alert;
}

TrayIcon choose_icon(TrayState state, std::optional<std::uint64_t> mismatch_age_ms) {
    // The dot blinks in half-second phases and stays lit from 10 seconds on: at 400 ms 400 / 500
    // is 0, even, so it shows; at 700 ms the quotient is 1 and it is hidden. Without an age there
    // is no dot, and Engaging and Alert have no dotted icon.
    const bool dot = mismatch_age_ms && (*mismatch_age_ms >= 10000 || (*mismatch_age_ms / 500) % 2 == 0);
    switch (state) {
        case TrayState::Active: return dot ? TrayIcon::ActiveDot : TrayIcon::Active;
        case TrayState::Off: return dot ? TrayIcon::OffDot : TrayIcon::Off;
        case TrayState::Engaging: return TrayIcon::Engaging;
        case TrayState::Alert: return TrayIcon::Alert;
    }
    return TrayIcon::Off;
}

std::string watch_line(TrayState state, TrayIcon icon, const MenuSnapshot& snapshot) {
    return fmt::format("watch state={} icon={} routing={} active={} bypass={} output_present={} plugin_mismatch={}",
                       debug_form(state), debug_form(icon), core::debug_form(snapshot.routing),
                       core::debug_form(snapshot.state.active_profile), core::debug_form(snapshot.bypass),
                       core::debug_form(snapshot.output_present), core::debug_form(snapshot.plugin_mismatch));
}

void refresh(const std::shared_ptr<TrayContext>& context) {
    const MenuSnapshot snapshot = capture_snapshot(*context);
    MenuModel model = MenuModel::from(snapshot);
    const TrayState state = choose_state(snapshot);
    apply(context, std::move(model), choose_icon(state, mismatch_for_ms()));
}

}  // namespace sonmerith::tray
