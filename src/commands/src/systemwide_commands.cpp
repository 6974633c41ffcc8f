#include "sonmerith/commands/systemwide_commands.hpp"

#include "sonmerith/audio/device_list.hpp"
#include "sonmerith/core/systemwide_levels.hpp"
#include "sonmerith/core/virtual_device.hpp"

#include <algorithm>

namespace sonmerith::commands {
namespace {

// Whether the engaged output's device is still there. No current output, or a list that
// cannot be read, counts as present: only what is seen to be gone reverts correction.
bool engaged_output_present(const Executor& executor) {
    const std::optional<core::OutputSel>& current = executor.controller().state().current_output;
    if (!current) return true;
    auto devices = audio::list_audio_devices();
    if (!devices) return true;
    return std::ranges::any_of(devices->outputs,
                               [&](const core::AudioDevice& device) { return device.id == current->device_uid; });
}

// Store a live value under lock(), push it while running, answer the status.
StatusAnswer set_value(const SystemwideHandle& handle, const audio::LiveParam& param) {
    auto guard = lock(handle);
    if (!guard) return std::unexpected(guard.error());
    if (auto pushed = push_live(**guard, param); !pushed) return std::unexpected(pushed.error());
    return snapshot(**guard);
}

}  // namespace

SystemwideStatus systemwide_status(const SystemwideHandle& handle) {
    ExecutorGuard guard = lock_anyway(handle);
    Executor& executor = *guard;
    if (executor.running()) {
        const bool present = engaged_output_present(executor);
        const bool alive = bridge_liveness(executor, present);
        (void)executor.check_liveness(alive);
    }
    return snapshot(executor);
}

StatusAnswer set_mono(const SystemwideHandle& handle, bool mono) {
    return set_value(handle, audio::LiveParam::Mono{mono});
}

StatusAnswer set_dim(const SystemwideHandle& handle, bool dim) { return set_value(handle, audio::LiveParam::Dim{dim}); }

StatusAnswer set_output_gain(const SystemwideHandle& handle, float gain_db) {
    return set_value(handle, audio::LiveParam::OutputGain{gain_db});
}

StatusAnswer set_bypass_trim(const SystemwideHandle& handle, double trim_db) {
    return set_value(handle, audio::LiveParam::BypassTrimDb{core::clamp_bypass_trim_db(trim_db)});
}

StatusAnswer set_dim_amount(const SystemwideHandle& handle, double amount_db) {
    auto guard = lock(handle);
    if (!guard) return std::unexpected(guard.error());
    Executor& executor = **guard;
    const double saved_amount = executor.live().dim_amount_db;
    const double clamped = core::clamp_dim_amount_db(amount_db);
    // A value the running engine refused is not saved either.
    if (auto pushed = push_live(executor, audio::LiveParam::DimAmountDb{clamped}); !pushed) {
        return std::unexpected(pushed.error());
    }
    if (audio::SystemwideResult saved = executor.persist(); !saved) {
        // An amount that cannot be kept is not taken: memory and a running engine go back to
        // the one the file holds (a failed push back only leaves the engine where it was told).
        (void)push_live(executor, audio::LiveParam::DimAmountDb{saved_amount});
        return std::unexpected(audio::display(saved.error()));
    }
    return snapshot(executor);
}

StatusAnswer set_auto_prefs(const SystemwideHandle& handle, std::optional<bool> auto_activate,
                            std::optional<bool> auto_revert) {
    auto guard = lock(handle);
    if (!guard) return std::unexpected(guard.error());
    Executor& executor = **guard;
    core::SystemwideState& state = executor.controller().state();
    const bool activate_before = state.auto_activate;
    const bool revert_before = state.auto_revert;
    if (auto_activate) state.auto_activate = *auto_activate;
    if (auto_revert) state.auto_revert = *auto_revert;
    if (audio::SystemwideResult saved = executor.persist(); !saved) {
        // Preferences that cannot be kept are not taken.
        state.auto_activate = activate_before;
        state.auto_revert = revert_before;
        return std::unexpected(audio::display(saved.error()));
    }
    return snapshot(executor);
}

std::expected<std::vector<core::OutputOption>, std::string> list_outputs() {
    auto devices = audio::list_audio_devices();
    if (!devices) return std::unexpected(core::display(devices.error()));
    std::vector<core::OutputOption> options = core::expand_output_options(devices->outputs);
    std::erase_if(options,
                  [](const core::OutputOption& option) { return option.device_uid == core::kVirtualDeviceUid; });
    return options;
}

std::optional<std::string> suggest_default_profile(const SystemwideHandle& handle, const std::string& output_label,
                                                   const std::vector<core::ProfileMeta>& profiles) {
    const core::OutputClass output_class = core::classify_output(output_label);
    ExecutorGuard guard = lock_anyway(handle);
    return guard->controller().suggest_default_profile(output_class, profiles);
}

core::DriverStatus driver_status(const SystemwideHandle& handle) {
    ExecutorGuard guard = lock_anyway(handle);
    return guard->effects().probe_driver();
}

std::optional<std::string> current_default_output(const SystemwideHandle& handle) {
    ExecutorGuard guard = lock_anyway(handle);
    return guard->effects().current_default_output();
}

}  // namespace sonmerith::commands
