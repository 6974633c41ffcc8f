/*
 * Carries out systemwide audio requests on the real system: it drives the selected bridge, reads
 * and sets the default output, and keeps settings and the restore record on disk. Errors from
 * bridge and device calls are wrapped into one SystemwideError kind, while failures to save
 * settings get another. The restore record links two calls: a start that switches the default
 * output writes down the device it replaced, and a stop removes the record once the default output
 * is known to be a different device from the virtual one.
 */
#include "sonmerith/audio/native_effects.hpp"

#include "bridge/bridge_health_writers.hpp"
#include "bridge/systemwide_bridge.hpp"
#include "executor/profile_file.hpp"
#include "executor/restore_record.hpp"
#include "sonmerith/audio/data_dir.hpp"
#include "sonmerith/audio/default_output.hpp"
#include "sonmerith/audio/device_list.hpp"
#include "sonmerith/audio/device_queries.hpp"
#include "sonmerith/audio/direct_stop.hpp"
#include "sonmerith/audio/restore_target.hpp"
#include "sonmerith/audio/settings_file.hpp"
#include "sonmerith/core/virtual_device.hpp"
#include "sonmerith/hal/hal.hpp"
#include "support/path_text.hpp"

#include <limits>
#include <system_error>

namespace sonmerith::audio {
namespace {

SystemwideResult bridge_result(std::expected<void, core::AudioError> result) {
    if (!result) return std::unexpected(SystemwideError::bridge_failed(std::move(result.error())));
    return {};
}

SystemwideResult bridge_failure(std::string text) {
    return std::unexpected(SystemwideError::bridge_failed(core::AudioError::device(std::move(text))));
}

// The bridges take channels as 16-bit values.
std::optional<std::uint32_t> first_channel_out_of_range(const core::OutputSel& output) {
    // 65535 still passes and 65536 is reported. The left channel is checked first, so when both
    // are too large only the left one is named.
    constexpr std::uint32_t kLargest = std::numeric_limits<std::uint16_t>::max();
    if (output.ch_l > kLargest) return output.ch_l;
    if (output.ch_r > kLargest) return output.ch_r;
    return std::nullopt;
}

}  // namespace

NativeEffects NativeEffects::from_env(LineSink log) {
    std::filesystem::path data_dir = sonmerith_base_dir();
    // The fallback is derived from `data_dir`, so this has to come before `data_dir` is moved into
    // the object below.
    std::filesystem::path profiles_dir = env_path("SONMERITH_PROFILES_DIR").value_or(default_profiles_dir(data_dir));
    return NativeEffects(std::move(data_dir), std::move(profiles_dir), std::move(log));
}

NativeEffects::NativeEffects(std::filesystem::path data_dir, std::filesystem::path profiles_dir, LineSink log)
    : data_dir_(std::move(data_dir)), profiles_dir_(std::move(profiles_dir)), log_(std::move(log)) {}

// ---- The bridge ----------------------------------------------------------------------------------

SystemwideResult NativeEffects::stop_bridge() const {
    // Must come before the default output is read, since the stop is what hands the output back.
    // If the virtual device is still the default afterwards, or the default cannot be read, the
    // record is kept for a later start.
    stop_systemwide();
    // Handed back, or moved elsewhere by the user: nothing is left for a later start to repair.
    if (const auto now = current_default_output(); now && *now != core::kVirtualDeviceUid) {
        forget_restore_record(data_dir_);
    }
    return {};
}

SystemwideResult NativeEffects::start_bridge(const core::OutputSel& output,
                                             const std::optional<std::string>& profile_path, std::int32_t intensity,
                                             bool switch_default) const {
    // Checked before anything is touched, so a bad channel leaves meters, health and the default
    // output as they were. The casts below rely on it: 65536 cast to 16 bits would silently become
    // channel 0.
    if (const auto channel = first_channel_out_of_range(output)) {
        return bridge_failure("channel " + std::to_string(*channel) + " out of range");
    }
    const BridgeStart request{.output_uid = output.device_uid,
                              .left_channel = static_cast<std::uint16_t>(output.ch_l),
                              .right_channel = static_cast<std::uint16_t>(output.ch_r),
                              .profile_path = profile_path,
                              .intensity = intensity,
                              .switch_default = switch_default};
    // The device the bridge will save and hand back at its stop; the virtual device (left there
    // by an earlier run) is none, and then the earlier run's record keeps naming the device
    // before it.
    const std::optional<std::string> replaced =
        switch_default ? sanitize_current_default(current_default_output()) : std::nullopt;
    // Meters and health are cleared before the start; clearing them afterwards would wipe whatever
    // the new bridge had already reported.
    reset_meters();
    reset_bridge_health();
    SystemwideResult started = bridge_result(selected_bridge().start(request, log_));
    // Recorded only after a successful start, so a failed one leaves an earlier record untouched.
    // `replaced` had to be read before the start, because a start that switches the default output
    // changes the answer.
    if (started && replaced) {
        if (auto recorded = write_restore_record(data_dir_, *replaced); !recorded) {
            // Only logged: the bridge is already running, and the result reports whether it
            // started, not whether the record was written.
            log_("[systemwide] could not record where the default output goes back to: " + recorded.error());
        }
    }
    return started;
}

SystemwideResult NativeEffects::swap_profile(std::string_view profile_path, std::int32_t intensity) const {
    return bridge_result(selected_bridge().swap_profile(std::string(profile_path), intensity));
}

SystemwideResult NativeEffects::set_live_param(const LiveParam& param) const {
    return bridge_result(selected_bridge().set_live_param(param));
}

// ---- Devices ---------------------------------------------------------------------------------------

core::DriverStatus NativeEffects::probe_driver() const { return probe_virtual_driver(core::kVirtualDeviceUid); }

SystemwideResult NativeEffects::set_default_output(std::string_view uid) const {
    return bridge_result(set_default_output_uid(uid));
}

std::optional<std::string> NativeEffects::current_default_output() const {
    const auto device = hal::read_value<hal::ObjectId>(hal::system_object, {hal::selector::default_output});
    // A failed read and a system without a default output both answer nullopt. stop_bridge treats
    // that as unknown and keeps the restore record.
    if (!device || *device == hal::no_object) return std::nullopt;
    return device_uid(*device);
}

std::optional<std::string> NativeEffects::recorded_restore_target() const { return read_restore_record(data_dir_); }

// ---- Files -----------------------------------------------------------------------------------------

std::optional<std::string> NativeEffects::profile_path(std::string_view id) const {
    return profile_file_path(profiles_dir_, id, log_);
}

bool NativeEffects::profile_file_exists(std::string_view path) const {
    std::error_code error;
    // The error_code overload does not throw; a missing or unreachable path simply answers false.
    // A directory is false too, while a link to a regular file counts as one.
    return std::filesystem::is_regular_file(std::filesystem::path(path), error);
}

core::SystemwideSettings NativeEffects::load_settings() const { return load_settings_file(data_dir_, log_); }

SystemwideResult NativeEffects::save_settings(const core::SystemwideSettings& settings) const {
    if (auto saved = save_settings_file(data_dir_, settings); !saved) {
        // Uses its own error kind, so a caller can tell settings that were not saved from a bridge
        // that failed.
        return std::unexpected(SystemwideError::persist_failed(display(saved.error())));
    }
    return {};
}

}  // namespace sonmerith::audio
