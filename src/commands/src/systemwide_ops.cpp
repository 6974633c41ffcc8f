/*
 * Runs the systemwide operations on the one executor behind the handle. An operation that needs
 * the switch asks for it first, then takes the lock, makes its change and takes the status under
 * that same lock, so no other holder's change slips in between. Failures come back as text: the
 * switch being off, a poisoned lock, or the executor's own error. Device lists and the last active
 * profile are read before the lock is taken.
 */
#include "sonmerith/commands/systemwide_ops.hpp"

#include "sonmerith/audio/bridge_liveness.hpp"
#include "sonmerith/audio/default_output.hpp"
#include "sonmerith/audio/device_list.hpp"
#include "sonmerith/commands/last_active.hpp"
#include "sonmerith/core/virtual_device.hpp"

#include <utility>

namespace sonmerith::commands {
namespace {

std::unexpected<std::string> disabled() { return std::unexpected(std::string(kSystemwideDisabledText)); }

std::unexpected<std::string> failed(const audio::SystemwideError& error) {
    return std::unexpected(audio::display(error));
}

// The common tail of a changing operation: the executor's failure as text, else the status
// taken while the lock is still held.
StatusAnswer status_after(const Executor& executor, const audio::SystemwideResult& result) {
    if (!result) return failed(result.error());
    return snapshot(executor);
}

}  // namespace

StatusAnswer enable_op(const SystemwideHandle& handle, std::optional<std::string> profile, core::OutputSel output,
                       std::optional<std::int32_t> intensity, std::optional<std::string> current_default) {
    if (!systemwide_flag_on()) return disabled();
    auto guard = lock(handle);
    if (!guard) return std::unexpected(guard.error());
    Executor& executor = **guard;
    // An empty optional does not equal the uid, so an absent default stays absent. The virtual
    // device's own uid becomes absent too, so the executor is not given it as the default that was
    // in place before the engage.
    if (current_default == core::kVirtualDeviceUid) current_default.reset();
    audio::SystemwideResult enabled =
        executor.enable(std::move(profile), std::move(output), intensity, std::move(current_default));
    // An engage whose settings could not be saved still runs: its bridge starts clean.
    if (enabled || enabled.error().kind() == audio::SystemwideError::Kind::PersistFailed) clear_last_bridge_fault();
    // A PersistFailed engage is still answered as an error here, although the fault record has
    // just been cleared for the bridge it started.
    if (!enabled) return failed(enabled.error());
    return snapshot(executor);
}

StatusAnswer disable_op(const SystemwideHandle& handle) {
    // Turning off asks for no switch and takes the lock even where lock() would refuse it as
    // poisoned, so the other operations can be refused while this one still goes through.
    ExecutorGuard guard = lock_anyway(handle);
    // The change runs while the arguments are evaluated, before status_after takes its snapshot.
    // The first argument is a reference, so the status shows the executor after the change.
    return status_after(*guard, guard->disable());
}

StatusAnswer select_output_op(const SystemwideHandle& handle, core::OutputSel output) {
    auto guard = lock(handle);
    if (!guard) return std::unexpected(guard.error());
    return status_after(**guard, (*guard)->select_output(std::move(output)));
}

OutcomeAnswer select_profile_op(const SystemwideHandle& handle, std::string profile,
                                const std::vector<core::OutputSel>& available, std::optional<std::int32_t> intensity) {
    auto guard = lock(handle);
    if (!guard) return std::unexpected(guard.error());
    Executor& executor = **guard;
    auto resolution = executor.select_profile(std::move(profile), available, intensity);
    if (!resolution) return failed(resolution.error());
    // Braced members are initialized from left to right and the guard is still held, so the status
    // already reflects the selection that produced the resolution.
    return SelectProfileOutcome{std::move(*resolution), snapshot(executor)};
}

StatusAnswer set_intensity_op(const SystemwideHandle& handle, std::int32_t intensity,
                              std::optional<std::string> for_profile) {
    if (!systemwide_flag_on()) return disabled();
    auto guard = lock(handle);
    if (!guard) return std::unexpected(guard.error());
    return status_after(**guard, (*guard)->set_intensity(intensity, std::move(for_profile)));
}

StatusAnswer set_live_op(const SystemwideHandle& handle, audio::LiveParam param, Gate gate) {
    // The switch is consulted for Gate::Switch alone; under another gate the value is pushed even
    // with the switch off.
    if (gate == Gate::Switch && !systemwide_flag_on()) return disabled();
    auto guard = lock(handle);
    if (!guard) return std::unexpected(guard.error());
    return status_after(**guard, (*guard)->set_live(std::move(param)));
}

StatusAnswer set_bypass_op(const SystemwideHandle& handle, bool bypass) {
    auto guard = lock(handle);
    if (!guard) return std::unexpected(guard.error());
    Executor& executor = **guard;
    // Only a default output that moved away is routed back here; an engine that failed to
    // rebuild after a rate change recovers through the bypass push below instead.
    if (!bypass && executor.running() &&
        audio::systemwide_engine_degraded() == audio::EngineDegradation::DefaultOutputMoved) {
        // Routing comes before the bypass push: if it fails, the operation returns with the bypass
        // value untouched. On success the engine is told at once that the default output is the
        // virtual device again.
        if (auto routed = audio::set_default_output_uid(core::kVirtualDeviceUid); !routed) {
            return std::unexpected(std::string(kRerouteFailedPrefix) + core::display(routed.error()));
        }
        audio::systemwide_note_default_output(true);
    }
    return status_after(executor, executor.set_live(audio::LiveParam::Bypass{bypass}));
}

namespace {

// Inverts one flag of the live values, as the tray's check items do.
StatusAnswer toggle(const SystemwideHandle& handle, audio::LiveParam (*inverted)(const audio::LiveValues&)) {
    // The old value is read and its inverse written under one lock, so two toggles at once cancel
    // out instead of both writing the same value. With dim at false, the first writes true and the
    // second false.
    if (!systemwide_flag_on()) return disabled();
    auto guard = lock(handle);
    if (!guard) return std::unexpected(guard.error());
    Executor& executor = **guard;
    return status_after(executor, executor.set_live(inverted(executor.live_values())));
}

}  // namespace

StatusAnswer toggle_dim_op(const SystemwideHandle& handle) {
    return toggle(handle,
                  [](const audio::LiveValues& live) { return audio::LiveParam(audio::LiveParam::Dim{!live.dim}); });
}

StatusAnswer toggle_mono_op(const SystemwideHandle& handle) {
    return toggle(handle,
                  [](const audio::LiveValues& live) { return audio::LiveParam(audio::LiveParam::Mono{!live.mono}); });
}

StatusAnswer engage_last_op(const SystemwideHandle& handle, const std::filesystem::path& data_dir) {
    if (!systemwide_flag_on()) return disabled();
    // Both reads happen before the lock, so other operations are not held up by the device listing
    // or the file read.
    const std::vector<core::OutputSel> pairs = available_pairs();
    std::optional<std::string> last_active = read_app_last_active(data_dir);
    auto guard = lock(handle);
    if (!guard) return std::unexpected(guard.error());
    Executor& executor = **guard;
    auto engaged = executor.engage_last(std::move(last_active), pairs);
    if (!engaged) return failed(engaged.error());
    // Whether anything was engaged is not an error of its own: the caller sees it from is_engaged
    // in the status.
    return snapshot(executor);
}

std::vector<core::OutputSel> available_pairs() {
    auto devices = audio::list_audio_devices();
    // A failed listing looks the same as having no outputs: the caller gets an empty list and no
    // error.
    if (!devices) return {};
    std::vector<core::OutputSel> pairs;
    for (const core::OutputOption& option : core::expand_output_options(devices->outputs)) {
        pairs.push_back(option.sel());
    }
    return pairs;
}

bool bridge_liveness(Executor& executor, bool output_present) {
    // Without a running engine there is no bridge to judge, so the presence of the output decides
    // alone.
    if (!executor.running()) return output_present;
    // The fault is copied into the shared record, where a later snapshot finds it even after the
    // engine has stopped.
    if (std::optional<audio::BridgeFaultInfo> fault = audio::systemwide_bridge_fault()) record_bridge_fault(*fault);
    const audio::BridgeLiveness liveness = audio::systemwide_bridge_alive();
    // When the current default cannot be told, the engine keeps what it was last told; an unknown
    // default is not reported as one that moved.
    if (std::optional<std::string> current = executor.current_default_output()) {
        audio::systemwide_note_default_output(*current == core::kVirtualDeviceUid);
    }
    // Only Dead counts against the bridge. With the output present, any other liveness gives true;
    // with the output gone, the answer is false whatever the bridge does.
    return output_present && liveness != audio::BridgeLiveness::Dead;
}

}  // namespace sonmerith::commands
