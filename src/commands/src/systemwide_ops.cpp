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

std::expected<void, std::string> push_live(Executor& executor, const audio::LiveParam& param) {
    audio::LiveValues& live = executor.live();
    std::visit(
        [&live](const auto& value) {
            using P = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<P, audio::LiveParam::Bypass>)
                live.bypass = value.on;
            else if constexpr (std::is_same_v<P, audio::LiveParam::Mono>)
                live.mono = value.on;
            else if constexpr (std::is_same_v<P, audio::LiveParam::Dim>)
                live.dim = value.on;
            else if constexpr (std::is_same_v<P, audio::LiveParam::Mute>)
                live.mute = value.on;
            else if constexpr (std::is_same_v<P, audio::LiveParam::OutputGain>)
                live.output_gain_db = value.db;
            else if constexpr (std::is_same_v<P, audio::LiveParam::DimAmountDb>)
                live.dim_amount_db = value.db;
            else if constexpr (std::is_same_v<P, audio::LiveParam::BypassTrimDb>)
                live.bypass_trim_db = value.db;
            // The intensity belongs to the executor's own operations.
        },
        param.value);
    if (!executor.running()) return {};
    if (audio::SystemwideResult pushed = executor.effects().set_live_param(param); !pushed) {
        return failed(pushed.error());
    }
    return {};
}

StatusAnswer enable_op(const SystemwideHandle& handle, std::optional<std::string> profile, core::OutputSel output,
                       std::optional<std::int32_t> intensity, std::optional<std::string> current_default) {
    if (!systemwide_flag_on()) return disabled();
    auto guard = lock(handle);
    if (!guard) return std::unexpected(guard.error());
    Executor& executor = **guard;
    if (current_default == core::kVirtualDeviceUid) current_default.reset();
    audio::SystemwideResult enabled =
        executor.enable(std::move(profile), std::move(output), intensity, std::move(current_default));
    // An engage whose settings could not be saved still runs: its bridge starts clean.
    if (enabled || enabled.error().kind() == audio::SystemwideError::Kind::PersistFailed) clear_last_bridge_fault();
    if (!enabled) return failed(enabled.error());
    return snapshot(executor);
}

StatusAnswer disable_op(const SystemwideHandle& handle) {
    ExecutorGuard guard = lock_anyway(handle);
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
    return SelectProfileOutcome{std::move(*resolution), snapshot(executor)};
}

StatusAnswer set_intensity_op(const SystemwideHandle& handle, std::int32_t intensity,
                              std::optional<std::string> for_profile) {
    if (!systemwide_flag_on()) return disabled();
    auto guard = lock(handle);
    if (!guard) return std::unexpected(guard.error());
    return status_after(**guard, (*guard)->set_intensity(intensity, std::move(for_profile)));
}

StatusAnswer set_bypass_op(const SystemwideHandle& handle, bool bypass) {
    auto guard = lock(handle);
    if (!guard) return std::unexpected(guard.error());
    Executor& executor = **guard;
    // Only a default output that moved away is routed back here; an engine that failed to
    // rebuild after a rate change recovers through the bypass push below instead.
    if (!bypass && executor.running() &&
        audio::systemwide_engine_degraded() == audio::EngineDegradation::DefaultOutputMoved) {
        if (auto routed = audio::set_default_output_uid(core::kVirtualDeviceUid); !routed) {
            return std::unexpected(std::string(kRerouteFailedPrefix) + core::display(routed.error()));
        }
        audio::systemwide_note_default_output(true);
    }
    if (auto pushed = push_live(executor, audio::LiveParam::Bypass{bypass}); !pushed) {
        return std::unexpected(pushed.error());
    }
    return snapshot(executor);
}

namespace {

StatusAnswer gated_flag(const SystemwideHandle& handle, bool (*next)(const audio::LiveValues&),
                        audio::LiveParam (*param)(bool)) {
    if (!systemwide_flag_on()) return disabled();
    auto guard = lock(handle);
    if (!guard) return std::unexpected(guard.error());
    Executor& executor = **guard;
    if (auto pushed = push_live(executor, param(next(executor.live()))); !pushed) {
        return std::unexpected(pushed.error());
    }
    return snapshot(executor);
}

}  // namespace

StatusAnswer set_mute_op(const SystemwideHandle& handle, bool mute) {
    if (!systemwide_flag_on()) return disabled();
    auto guard = lock(handle);
    if (!guard) return std::unexpected(guard.error());
    if (auto pushed = push_live(**guard, audio::LiveParam::Mute{mute}); !pushed) {
        return std::unexpected(pushed.error());
    }
    return snapshot(**guard);
}

StatusAnswer toggle_dim_op(const SystemwideHandle& handle) {
    return gated_flag(
        handle, [](const audio::LiveValues& live) { return !live.dim; },
        [](bool on) { return audio::LiveParam(audio::LiveParam::Dim{on}); });
}

StatusAnswer toggle_mono_op(const SystemwideHandle& handle) {
    return gated_flag(
        handle, [](const audio::LiveValues& live) { return !live.mono; },
        [](bool on) { return audio::LiveParam(audio::LiveParam::Mono{on}); });
}

StatusAnswer engage_last_op(const SystemwideHandle& handle, const std::filesystem::path& data_dir) {
    if (!systemwide_flag_on()) return disabled();
    const std::vector<core::OutputSel> pairs = available_pairs();
    std::optional<std::string> last_active = read_app_last_active(data_dir);
    auto guard = lock(handle);
    if (!guard) return std::unexpected(guard.error());
    Executor& executor = **guard;
    auto engaged = executor.engage_last(std::move(last_active), pairs);
    if (!engaged) return failed(engaged.error());
    return snapshot(executor);
}

std::vector<core::OutputSel> available_pairs() {
    auto devices = audio::list_audio_devices();
    if (!devices) return {};
    std::vector<core::OutputSel> pairs;
    for (const core::OutputOption& option : core::expand_output_options(devices->outputs)) {
        pairs.push_back(option.sel());
    }
    return pairs;
}

bool bridge_liveness(Executor& executor, bool output_present) {
    if (!executor.running()) return output_present;
    if (std::optional<audio::BridgeFaultInfo> fault = audio::systemwide_bridge_fault()) record_bridge_fault(*fault);
    const audio::BridgeLiveness liveness = audio::systemwide_bridge_alive();
    if (std::optional<std::string> current = executor.effects().current_default_output()) {
        audio::systemwide_note_default_output(*current == core::kVirtualDeviceUid);
    }
    return output_present && liveness != audio::BridgeLiveness::Dead;
}

}  // namespace sonmerith::commands
