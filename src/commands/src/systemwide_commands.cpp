/*
 * Answers the system-wide status, preference and lookup commands. Those that need the executor
 * hold its lock until they return, so the state they read or change cannot shift midway.
 * set_auto_prefs uses lock, which can fail and hand back an error, while the others use
 * lock_anyway. Listing outputs takes no lock.
 */
#include "sonmerith/commands/systemwide_commands.hpp"

#include "sonmerith/audio/device_list.hpp"
#include "sonmerith/core/virtual_device.hpp"

#include <algorithm>

namespace sonmerith::commands {
namespace {

// Whether the engaged output's device is still there. No current output, or a list that
// cannot be read, counts as present: only what is seen to be gone reverts correction.
bool engaged_output_present(const Executor& executor) {
    // A reference into the executor's state, so the caller must hold the lock throughout.
    const std::optional<core::OutputSel>& current = executor.controller().state().current_output;
    if (!current) return true;
    auto devices = audio::list_audio_devices();
    if (!devices) return true;
    return std::ranges::any_of(devices->outputs,
                               [&](const core::AudioDevice& device) { return device.id == current->device_uid; });
}

}  // namespace

SystemwideStatus systemwide_status(const SystemwideHandle& handle) {
    ExecutorGuard guard = lock_anyway(handle);
    Executor& executor = *guard;
    // Liveness is checked only while running, and before the snapshot, so that the status shows
    // whatever the check changed.
    if (executor.running()) {
        const bool present = engaged_output_present(executor);
        const bool alive = bridge_liveness(executor, present);
        (void)executor.check_liveness(alive);
    }
    return snapshot(executor);
}

StatusAnswer set_auto_prefs(const SystemwideHandle& handle, std::optional<bool> auto_activate,
                            std::optional<bool> auto_revert) {
    auto guard = lock(handle);
    // Returns before any preference is touched.
    if (!guard) return std::unexpected(guard.error());
    Executor& executor = **guard;
    core::SystemwideState& state = executor.controller().state();
    const bool activate_before = state.auto_activate;
    const bool revert_before = state.auto_revert;
    // An absent value leaves its preference alone: with auto_activate false and auto_revert
    // absent, only the first changes.
    if (auto_activate) state.auto_activate = *auto_activate;
    if (auto_revert) state.auto_revert = *auto_revert;
    // persist takes no values, so the state has to be changed before the call and put back if it
    // fails.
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
    // Drops each option on the virtual device, so it is never offered as an output.
    std::erase_if(options,
                  [](const core::OutputOption& option) { return option.device_uid == core::kVirtualDeviceUid; });
    return options;
}

std::optional<std::string> suggest_default_profile(const SystemwideHandle& handle, const std::string& output_label,
                                                   const std::vector<core::ProfileMeta>& profiles) {
    // Needs only the label, so it is done before taking the lock.
    const core::OutputClass output_class = core::classify_output(output_label);
    ExecutorGuard guard = lock_anyway(handle);
    return guard->controller().suggest_default_profile(output_class, profiles);
}

core::DriverStatus driver_status(const SystemwideHandle& handle) {
    ExecutorGuard guard = lock_anyway(handle);
    return guard->probe_driver();
}

std::optional<std::string> current_default_output(const SystemwideHandle& handle) {
    ExecutorGuard guard = lock_anyway(handle);
    return guard->current_default_output();
}

}  // namespace sonmerith::commands
