#pragma once

// The system-wide executor: carries out system-wide correction through its effects.
//
// It owns the controller (routing, the persisted state, the controller's intensity), the live
// values of the correction and two memories per profile (the output and the intensity last
// used with it). Each request asks the controller for actions, performs them through the
// effects, confirms them to the controller, rolls back on failure and saves the settings.
//
// One executor exists per program, behind one mutex; every operation runs with that mutex
// held and takes no lock of its own (the effects take the bridge slot inside). Operations
// block while bridges start and stop; they are never called from an audio callback.
//
// What is saved: the persisted state with the executor's intensity and dim amount, and both
// per-profile maps, after every successful engage, disable, forced or liveness revert, output
// change, profile change (also after a hot swap that could not load), intensity change and dim
// amount change. A failed engage saves nothing. Bypass, mono, dim, mute, output gain and bypass
// trim are never saved: they start from their defaults at every program start.
//
// Live values have one owner: set_live stores, saves and hands every one of them to a running
// bridge in the same order (see there); the command layer and the tray only call it.
//
// A save that does not reach the disk (a full disk, a size limit, ...) fails the request with
// PersistFailed, "systemwide persist error: {step}", and is logged as "[systemwide] failed to
// persist settings: …". What is kept then:
//   engage, disable, output or profile change
//                           → the change already happened on the audio system and stays, in
//                             memory as on the device (the status shows it); the file still
//                             holds the state before it, which the next start begins from
//   intensity or dim amount change
//                           → not taken: the old value stays in memory and in the bridge
// The saves of a liveness revert, a forced revert and a hot swap's rollback are only logged:
// their requests answer nothing, or already answer the failure that caused them.
//
// Rollbacks:
//   engage fails            → the snapshot comes back, the half-started bridge is stopped
//   hot swap cannot load    → the snapshot comes back and is saved; the old profile plays on
//   output/profile change fails otherwise
//                           → forced revert: correction off, routing Idle, settings saved
//   disable, liveness revert → always end Idle
//
// Reverting only stops the bridge: the bridge hands back the default output it saved itself
// when it started, not the routing state's saved output, and only while the default is still
// the virtual device (a device the user chose meanwhile stays).

#include "sonmerith/audio/line_sink.hpp"
#include "sonmerith/audio/live_param.hpp"
#include "sonmerith/audio/live_values.hpp"
#include "sonmerith/audio/native_effects.hpp"
#include "sonmerith/audio/restore_target.hpp"
#include "sonmerith/audio/systemwide_effects.hpp"
#include "sonmerith/audio/systemwide_error.hpp"
#include "sonmerith/core/output_resolution.hpp"
#include "sonmerith/core/output_sel.hpp"
#include "sonmerith/core/routing.hpp"
#include "sonmerith/core/systemwide_controller.hpp"
#include "sonmerith/core/systemwide_levels.hpp"
#include "sonmerith/core/systemwide_state.hpp"
#include "sonmerith/core/virtual_device.hpp"

#include <algorithm>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace sonmerith::audio {

using ProfileOutputs = std::map<std::string, core::ProfileOutput>;
using ProfileIntensities = std::map<std::string, std::int32_t>;

// What a request may change and a failure puts back: the controller (routing with its saved
// output, state, controller intensity) and both per-profile maps. The live values are not part
// of it.
struct ExecutorSnapshot {
    core::SystemwideController controller;
    ProfileOutputs profile_outputs;
    ProfileIntensities profile_intensities;
};

template <SystemwideEffects Effects>
class SystemwideExecutor {
public:
    // Reads the settings (defaults on any problem). Routing starts Idle whatever was saved;
    // the executor's intensity is the saved one, the controller's `controller_intensity`, both
    // clamped to 1..10; the dim amount and every remembered intensity are clamped too.
    static SystemwideExecutor load(Effects effects, std::int32_t controller_intensity,
                                   LineSink log = standard_error_lines());

    // ---- What the command layer reads, under the same lock ----------------------------------

    // The persisted preferences (auto activate, auto revert) are written through state().
    core::SystemwideController& controller() { return controller_; }
    const core::SystemwideController& controller() const { return controller_; }
    const core::RoutingState& routing() const { return controller_.routing(); }
    // Engaging or Engaged: a bridge runs, and live values go to it.
    bool running() const;
    // The level the executor hands out, 1..10.
    std::int32_t intensity() const { return live_.intensity; }
    // The live values as kept (intensity() is live_values().intensity); only the operations
    // below change them.
    const LiveValues& live_values() const { return live_; }
    const ProfileOutputs& profile_outputs() const { return profile_outputs_; }
    const ProfileIntensities& profile_intensities() const { return profile_intensities_; }

    // ---- Questions to the audio system, through the effects -------------------------------------

    // The system default output's UID; none when there is none or it cannot be read.
    std::optional<std::string> current_default_output() { return effects_.current_default_output(); }
    // The probe of the virtual output device.
    core::DriverStatus probe_driver() { return effects_.probe_driver(); }

    // ---- Operations ------------------------------------------------------------------------------

    // From Idle: engages `profile` (none: the bridge runs without correction) on `output` at
    // the given intensity, else the one remembered for the profile, else the current one.
    // `current_default` is the default output to give back later; the virtual device is
    // dropped from it. Clears mute; resets the bypass trim when the profile changes. In any
    // other routing state: success, and nothing changes.
    SystemwideResult enable(std::optional<std::string> profile, core::OutputSel output,
                            std::optional<std::int32_t> intensity, std::optional<std::string> current_default);

    // From Engaged: stops the bridge and ends Idle even when stopping fails (that failure is
    // answered). Clears bypass and mute. In any other state: success, nothing changes.
    SystemwideResult disable();

    // While not running: engages `profile` (else the active one) on its remembered output
    // (else the current output) when that output is among `available`. False when there was
    // nothing to engage.
    std::expected<bool, SystemwideError> engage_last(std::optional<std::string> profile,
                                                     const std::vector<core::OutputSel>& available);

    // Makes `output` current and remembers it for the active profile; while engaged the
    // bridge restarts on it, and a failure leaves correction off.
    SystemwideResult select_output(core::OutputSel output);

    // Makes the profile active on its remembered output resolved against `available`; while
    // engaged, hot-swaps or restarts the bridge. While running, a profile without a file is
    // refused and nothing changes.
    std::expected<core::OutputResolution, SystemwideError> select_profile(std::string profile,
                                                                          const std::vector<core::OutputSel>& available,
                                                                          std::optional<std::int32_t> intensity);

    // Sets the intensity of the active profile through set_live. Naming another profile
    // selects it at that level while not running, and does nothing while running.
    SystemwideResult set_intensity(std::int32_t intensity, std::optional<std::string> profile);

    // Changes one live value, in one order for every value:
    //   1. bound and store it: intensity 1..10 (also remembered for the active profile), dim
    //      amount −60..0 dB, bypass trim −6..+3 dB, output gain −100..+24 dB (what the engine
    //      applies, so that the status says what plays); the flags as given;
    //   2. save the settings when they keep it (intensity, dim amount); a save that fails puts
    //      the old value back and answers PersistFailed, and the bridge never hears of it;
    //   3. while running, hand the stored value to the bridge; a refusal is answered and the
    //      value stays as stored and saved: the next bridge start hands it over.
    SystemwideResult set_live(LiveParam param);

    // The watchdog's verdict. Not alive while running: the bridge is stopped, routing ends
    // Idle, bypass and mute are cleared, the settings saved (bridge errors are dropped), and
    // the answer is true. Otherwise false and nothing happens.
    bool check_liveness(bool alive);

    // While Idle with the system default output exactly on the virtual device (left there by an
    // earlier run): finishes the hand-back that run could not do. The default goes to the device
    // it was on before correction took it (the effects' restore record) when that is listed and
    // allowed, else to the current output's device when that is, else to the first allowed UID
    // of `available_uids`. False when nothing was done.
    std::expected<bool, SystemwideError> self_heal(const std::vector<std::string>& available_uids);

    // Saves the settings; a failure writes "[systemwide] failed to persist settings: …" and is
    // answered as PersistFailed.
    SystemwideResult persist();
    // The same where nobody can be answered: a failure is only logged.
    void persist_soft();

    ExecutorSnapshot snapshot() const;
    void restore(ExecutorSnapshot snapshot);

private:
    SystemwideExecutor(Effects effects, core::SystemwideSettings settings, std::int32_t controller_intensity,
                       LineSink log);

    // The controller's actions in order, stopping at the first failure.
    SystemwideResult run_bridge_actions(const core::SystemwideActions& actions);
    SystemwideResult start_engaged_bridge(const core::SystemwideAction::Engage& engage);
    SystemwideResult hot_swap(const core::SystemwideAction::HotSwap& swap);
    std::expected<std::string, SystemwideError> resolved_profile_path(std::string_view profile);
    bool profile_file_present(std::string_view profile);

    // While running: every live value but the intensity, which the bridge receives at start,
    // in the variant's order; a failure is logged and the next value is still applied. Not
    // running: nothing, as there is no bridge to hear it.
    void apply_live_to_bridge();
    // Carries out the revert of a switch-off or a dead bridge and ends Idle whatever the
    // bridge answers, with bypass and mute off; saves.
    SystemwideResult revert_switched_off(const core::SystemwideActions& actions);
    // Puts the snapshot back, then reverts whatever it left engaged and saves.
    void force_revert_after_failure(ExecutorSnapshot before);

    std::int32_t choose_intensity(std::optional<std::int32_t> given, const std::optional<std::string>& profile) const;
    void remember_intensity_for_active();

    Effects effects_;
    core::SystemwideController controller_;
    LiveValues live_;  // its intensity is the executor's
    ProfileOutputs profile_outputs_;
    ProfileIntensities profile_intensities_;
    LineSink log_;
};

// ---- Pieces without the effects (systemwide_executor.cpp) -------------------------------------

namespace executor_detail {

ProfileIntensities clamped_levels(const ProfileIntensities& levels);

// A live value within its bound: intensity 1..10, dim amount −60..0 dB, bypass trim −6..+3 dB,
// output gain −100..+24 dB; the flags as given.
void bound(LiveParam& param);

// Whether and where the settings file keeps a live value of the kind of the one given. A kept
// value is written into the saved state by `save`, under `key` of the file's "state", and read
// back at the next start by `load`, which bounds it as set_live does; a value not kept (all
// empty) starts from its default at every program start. Kept: intensity and dim amount. The
// executor's case carries every kept kind through the file's text and back by its key.
struct SettingsKeeping {
    void (*save)(const LiveValues& live, core::SystemwideState& state) = nullptr;
    void (*load)(const core::SystemwideState& state, LiveValues& live) = nullptr;
    std::string_view key;
    bool kept() const { return save != nullptr; }
};
SettingsKeeping settings_keeping(const LiveParam& param);

// Where the default output goes when an earlier run left it on the virtual device: the device
// it was on before (`recorded`), else the current output's, else the first allowed one, each
// only when listed and allowed.
std::optional<std::string> self_heal_target(const core::SystemwideState& state,
                                            const std::vector<std::string>& available_uids,
                                            const std::optional<std::string>& recorded);

// "profile \"x\" did not resolve to a .sonmerith path"
SystemwideError unresolved_profile(std::string_view profile);
// "profile \"x\" is unavailable (its .sonmerith file is missing); keeping the current …"
SystemwideError missing_profile_file(std::string_view profile);

}  // namespace executor_detail

// ---- Implementation ---------------------------------------------------------------------------

template <SystemwideEffects Effects>
SystemwideExecutor<Effects> SystemwideExecutor<Effects>::load(Effects effects, std::int32_t controller_intensity,
                                                              LineSink log) {
    core::SystemwideSettings settings = effects.load_settings();
    return SystemwideExecutor(std::move(effects), std::move(settings), controller_intensity, std::move(log));
}

template <SystemwideEffects Effects>
SystemwideExecutor<Effects>::SystemwideExecutor(Effects effects, core::SystemwideSettings settings,
                                                std::int32_t controller_intensity, LineSink log)
    : effects_(std::move(effects)),
      controller_(settings.state, controller_intensity),
      profile_outputs_(std::move(settings.profile_outputs)),
      profile_intensities_(executor_detail::clamped_levels(settings.profile_intensities)),
      log_(std::move(log)) {
    for (const LiveParam& param : live_params(live_)) {
        if (const executor_detail::SettingsKeeping keeping = executor_detail::settings_keeping(param); keeping.kept()) {
            keeping.load(settings.state, live_);
        }
    }
}

template <SystemwideEffects Effects>
bool SystemwideExecutor<Effects>::running() const {
    return routing().is(core::RoutingState::Kind::Engaging) || routing().is(core::RoutingState::Kind::Engaged);
}

template <SystemwideEffects Effects>
SystemwideResult SystemwideExecutor<Effects>::enable(std::optional<std::string> profile, core::OutputSel output,
                                                     std::optional<std::int32_t> intensity,
                                                     std::optional<std::string> current_default) {
    current_default = sanitize_current_default(std::move(current_default));
    const std::int32_t level = choose_intensity(intensity, profile);
    ExecutorSnapshot before = snapshot();
    const std::optional<std::string>& active = controller_.state().active_profile;
    const bool profile_changed = profile && active && *profile != *active;

    const core::SystemwideActions actions = controller_.enable(profile, output, level, std::move(current_default));
    if (actions.empty()) return {};
    // Remembered before the bridge starts, so that a failure undoes it with the rest.
    if (profile) profile_outputs_[*profile] = core::ProfileOutput::from_output_sel(output);

    if (SystemwideResult ran = run_bridge_actions(actions); !ran) {
        restore(std::move(before));
        (void)effects_.stop_bridge();  // whatever half started; never fails
        return ran;
    }
    controller_.confirm_engaged();
    live_.intensity = level;
    remember_intensity_for_active();
    if (profile_changed) start_another_profile(live_);
    live_.mute = false;
    apply_live_to_bridge();
    return persist();
}

template <SystemwideEffects Effects>
SystemwideResult SystemwideExecutor<Effects>::disable() {
    const core::SystemwideActions actions = controller_.disable();
    if (actions.empty()) return {};
    return revert_switched_off(actions);
}

template <SystemwideEffects Effects>
std::expected<bool, SystemwideError> SystemwideExecutor<Effects>::engage_last(
    std::optional<std::string> profile, const std::vector<core::OutputSel>& available) {
    if (running()) return false;
    if (!profile) profile = controller_.state().active_profile;
    if (!profile) return false;

    std::optional<core::OutputSel> candidate;
    if (auto remembered = profile_outputs_.find(*profile); remembered != profile_outputs_.end()) {
        candidate = remembered->second.as_output_sel();
    }
    if (!candidate) candidate = controller_.state().current_output;
    if (!candidate || std::ranges::find(available, *candidate) == available.end()) return false;

    std::optional<std::string> current_default = sanitize_current_default(effects_.current_default_output());
    const auto remembered_level = profile_intensities_.find(*profile);
    const std::int32_t level =
        remembered_level != profile_intensities_.end() ? remembered_level->second : live_.intensity;
    if (SystemwideResult enabled = enable(profile, *candidate, level, std::move(current_default)); !enabled) {
        return std::unexpected(enabled.error());
    }
    return true;
}

template <SystemwideEffects Effects>
SystemwideResult SystemwideExecutor<Effects>::select_output(core::OutputSel output) {
    ExecutorSnapshot before = snapshot();
    const core::SystemwideActions actions = controller_.select_output(output, live_.intensity);
    if (const std::optional<std::string>& active = controller_.state().active_profile) {
        profile_outputs_[*active] = core::ProfileOutput::from_output_sel(output);
    }
    if (SystemwideResult ran = run_bridge_actions(actions); !ran) {
        force_revert_after_failure(std::move(before));
        return ran;
    }
    apply_live_to_bridge();
    return persist();
}

template <SystemwideEffects Effects>
std::expected<core::OutputResolution, SystemwideError> SystemwideExecutor<Effects>::select_profile(
    std::string profile, const std::vector<core::OutputSel>& available, std::optional<std::int32_t> intensity) {
    // A running correction is never exchanged for a profile that cannot load.
    if (running() && !profile_file_present(profile)) {
        return std::unexpected(executor_detail::missing_profile_file(profile));
    }
    const std::optional<std::string>& active = controller_.state().active_profile;
    const bool profile_changed = active && *active != profile;
    const auto remembered = profile_outputs_.find(profile);
    const core::ProfileOutput saved = remembered != profile_outputs_.end() ? remembered->second : core::ProfileOutput{};
    const std::int32_t level = choose_intensity(intensity, profile);
    ExecutorSnapshot before = snapshot();

    auto [resolution, actions] = controller_.select_profile(profile, saved, available, level);
    const bool now_active = controller_.state().active_profile == profile;

    SystemwideResult ran = run_bridge_actions(actions);
    if (ran) {
        if (now_active) {
            live_.intensity = level;
            profile_intensities_[profile] = level;
        }
        // Only a profile that really took over resets the trim: while engaged, a profile with
        // no output to play on leaves the old one playing with its trim.
        if (profile_changed && now_active) start_another_profile(live_);
        apply_live_to_bridge();
        if (SystemwideResult kept = persist(); !kept) return std::unexpected(kept.error());
        return std::move(resolution);
    }
    if (ran.error().kind() == SystemwideError::Kind::SwapLoadFailed) {
        restore(std::move(before));  // the old profile keeps playing
        persist_soft();
    } else {
        force_revert_after_failure(std::move(before));
    }
    return std::unexpected(ran.error());
}

template <SystemwideEffects Effects>
SystemwideResult SystemwideExecutor<Effects>::set_intensity(std::int32_t intensity,
                                                            std::optional<std::string> profile) {
    if (profile && profile != controller_.state().active_profile) {
        if (running()) return {};
        auto selected = select_profile(std::move(*profile), {}, intensity);
        if (!selected) return std::unexpected(selected.error());
        return {};
    }
    return set_live(LiveParam::Intensity{intensity});
}

template <SystemwideEffects Effects>
SystemwideResult SystemwideExecutor<Effects>::set_live(LiveParam param) {
    executor_detail::bound(param);
    const LiveValues live_before = live_;
    ProfileIntensities remembered_before = profile_intensities_;
    store(live_, param);
    if (std::holds_alternative<LiveParam::Intensity>(param.value)) remember_intensity_for_active();
    if (executor_detail::settings_keeping(param).kept()) {
        if (SystemwideResult saved = persist(); !saved) {
            // A value that cannot be kept is not taken; nothing has reached the bridge yet.
            live_ = live_before;
            profile_intensities_ = std::move(remembered_before);
            return saved;
        }
    }
    if (running()) return effects_.set_live_param(param);
    return {};
}

template <SystemwideEffects Effects>
bool SystemwideExecutor<Effects>::check_liveness(bool alive) {
    if (alive || !running()) return false;
    const core::SystemwideActions actions = controller_.engine_died();
    if (!actions.empty()) (void)revert_switched_off(actions);  // the bridge is gone either way
    return true;
}

template <SystemwideEffects Effects>
SystemwideResult SystemwideExecutor<Effects>::revert_switched_off(const core::SystemwideActions& actions) {
    SystemwideResult ran = run_bridge_actions(actions);
    controller_.confirm_reverted();  // Idle even when the bridge would not stop cleanly
    live_.bypass = false;
    live_.mute = false;
    SystemwideResult saved = persist();
    if (!ran) return ran;
    return saved;
}

template <SystemwideEffects Effects>
std::expected<bool, SystemwideError> SystemwideExecutor<Effects>::self_heal(
    const std::vector<std::string>& available_uids) {
    if (!routing().is(core::RoutingState::Kind::Idle)) return false;
    if (effects_.current_default_output() != core::kVirtualDeviceUid) return false;
    const std::optional<std::string> target =
        executor_detail::self_heal_target(controller_.state(), available_uids, effects_.recorded_restore_target());
    if (!target) return false;
    if (SystemwideResult set = effects_.set_default_output(*target); !set) return std::unexpected(set.error());
    return true;
}

template <SystemwideEffects Effects>
SystemwideResult SystemwideExecutor<Effects>::persist() {
    core::SystemwideSettings settings{controller_.state(), profile_outputs_, profile_intensities_};
    for (const LiveParam& param : live_params(live_)) {
        if (const executor_detail::SettingsKeeping keeping = executor_detail::settings_keeping(param); keeping.kept()) {
            keeping.save(live_, settings.state);
        }
    }
    SystemwideResult saved = effects_.save_settings(settings);
    if (!saved) log_("[systemwide] failed to persist settings: " + display(saved.error()));
    return saved;
}

template <SystemwideEffects Effects>
void SystemwideExecutor<Effects>::persist_soft() {
    (void)persist();
}

template <SystemwideEffects Effects>
ExecutorSnapshot SystemwideExecutor<Effects>::snapshot() const {
    return {controller_, profile_outputs_, profile_intensities_};
}

template <SystemwideEffects Effects>
void SystemwideExecutor<Effects>::restore(ExecutorSnapshot snapshot) {
    controller_ = std::move(snapshot.controller);
    profile_outputs_ = std::move(snapshot.profile_outputs);
    profile_intensities_ = std::move(snapshot.profile_intensities);
}

template <SystemwideEffects Effects>
SystemwideResult SystemwideExecutor<Effects>::run_bridge_actions(const core::SystemwideActions& actions) {
    using Action = core::SystemwideAction;
    for (const Action& action : actions) {
        SystemwideResult ran;
        if (const auto* engage = std::get_if<Action::Engage>(&action.value)) {
            ran = start_engaged_bridge(*engage);
        } else if (std::holds_alternative<Action::Revert>(action.value)) {
            ran = effects_.stop_bridge();
        } else if (const auto* swap = std::get_if<Action::HotSwap>(&action.value)) {
            ran = hot_swap(*swap);
        }  // Persist: the callers save once the actions are done.
        if (!ran) return ran;
    }
    return {};
}

template <SystemwideEffects Effects>
SystemwideResult SystemwideExecutor<Effects>::start_engaged_bridge(const core::SystemwideAction::Engage& engage) {
    std::optional<std::string> path;  // none: the bridge runs without a correction engine
    if (engage.profile) {
        auto resolved = resolved_profile_path(*engage.profile);
        if (!resolved) return std::unexpected(resolved.error());
        path = std::move(*resolved);
    }
    return effects_.start_bridge(engage.output, path, static_cast<std::int32_t>(engage.intensity), true);
}

template <SystemwideEffects Effects>
SystemwideResult SystemwideExecutor<Effects>::hot_swap(const core::SystemwideAction::HotSwap& swap) {
    const auto path = resolved_profile_path(swap.profile);
    if (!path) return std::unexpected(path.error());
    const auto level = static_cast<std::int32_t>(swap.intensity);
    SystemwideResult swapped = effects_.swap_profile(*path, level);
    if (swapped) return {};

    const core::AudioError* audio = swapped.error().audio_error();
    if (audio != nullptr && audio->kind() == core::AudioError::Kind::SwapUnavailable) {
        // No bridge or no engine to swap into: start afresh with the new profile.
        log_("[systemwide] profile hot-swap unavailable (" + core::display(*audio) + "); restarting bridge");
        const std::optional<core::OutputSel> output = controller_.state().current_output;
        if (!output) {
            return std::unexpected(
                SystemwideError::profile_unavailable("swap fallback: no current output to restart to"));
        }
        if (SystemwideResult stopped = effects_.stop_bridge(); !stopped) return stopped;
        return effects_.start_bridge(*output, *path, level, true);
    }
    const std::string text = display(swapped.error());
    log_("[systemwide] profile hot-swap failed (" + text + "); keeping current profile running");
    return std::unexpected(SystemwideError::swap_load_failed(text));
}

template <SystemwideEffects Effects>
std::expected<std::string, SystemwideError> SystemwideExecutor<Effects>::resolved_profile_path(
    std::string_view profile) {
    std::optional<std::string> path = effects_.profile_path(profile);
    if (!path) return std::unexpected(executor_detail::unresolved_profile(profile));
    return std::move(*path);
}

template <SystemwideEffects Effects>
bool SystemwideExecutor<Effects>::profile_file_present(std::string_view profile) {
    const std::optional<std::string> path = effects_.profile_path(profile);
    return path && effects_.profile_file_exists(*path);
}

template <SystemwideEffects Effects>
void SystemwideExecutor<Effects>::apply_live_to_bridge() {
    // No bridge, nobody to tell: the values stay kept here, and the next start hands them over.
    if (!running()) return;
    for (const LiveParam& param : live_params(live_)) {
        // The bridge started with it.
        if (std::holds_alternative<LiveParam::Intensity>(param.value)) continue;
        if (SystemwideResult applied = effects_.set_live_param(param); !applied) {
            log_("[systemwide] failed to apply live param " + debug_form(param) + ": " + display(applied.error()));
        }
    }
}

template <SystemwideEffects Effects>
void SystemwideExecutor<Effects>::force_revert_after_failure(ExecutorSnapshot before) {
    restore(std::move(before));
    const core::SystemwideActions actions = controller_.engine_died();
    (void)run_bridge_actions(actions);  // correction ends off whatever the bridge says
    if (!actions.empty()) controller_.confirm_reverted();
    persist_soft();
}

template <SystemwideEffects Effects>
std::int32_t SystemwideExecutor<Effects>::choose_intensity(std::optional<std::int32_t> given,
                                                           const std::optional<std::string>& profile) const {
    if (given) return intensity_level(*given);
    if (profile) {
        if (auto remembered = profile_intensities_.find(*profile); remembered != profile_intensities_.end()) {
            return intensity_level(remembered->second);
        }
    }
    return live_.intensity;
}

template <SystemwideEffects Effects>
void SystemwideExecutor<Effects>::remember_intensity_for_active() {
    if (const std::optional<std::string>& active = controller_.state().active_profile) {
        profile_intensities_[*active] = live_.intensity;
    }
}

// The program's executor is compiled once, in systemwide_executor.cpp; callers only link it.
extern template class SystemwideExecutor<NativeEffects>;

}  // namespace sonmerith::audio
