#pragma once

// What the system-wide executor does to the world, and all it does: the bridge, the system
// default output, profile files and the settings file. The executor is generic over an
// implementation of this concept and calls it directly; the program's implementation works on
// the audio system, the tests' fake records the calls.
//
// Every operation that can fail answers a SystemwideResult; a bridge failure is
// BridgeFailed carrying the audio error.

#include "sonmerith/audio/live_param.hpp"
#include "sonmerith/audio/systemwide_error.hpp"
#include "sonmerith/core/devices.hpp"
#include "sonmerith/core/output_sel.hpp"
#include "sonmerith/core/systemwide_state.hpp"

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sonmerith::audio {

template <typename Effects>
concept SystemwideEffects =
    requires(Effects& effects, const core::OutputSel& output, const std::optional<std::string>& maybe_path,
             std::string_view text, std::int32_t intensity, bool switch_default,
             const core::SystemwideSettings& settings, const LiveParam& param) {
    // Stops whichever bridge runs (the bridge hands back the default output it saved when it
    // started, while the default is still the virtual device) and resets the bridge health.
    // Never fails; stopping no bridge does nothing.
        { effects.stop_bridge() } -> std::same_as<SystemwideResult>;
    // The probe of the virtual output device.
        { effects.probe_driver() } -> std::same_as<core::DriverStatus>;
    // The file a profile id names; nothing for an id that cannot name a profile file.
        { effects.profile_path(text) } -> std::same_as<std::optional<std::string>>;
    // Starts the bridge on `output`, with the profile at that path (none: no correction
    // engine) at `intensity`; with `switch_default` it saves the default output and makes the
    // virtual device the default.
        { effects.start_bridge(output, maybe_path, intensity, switch_default) } -> std::same_as<SystemwideResult>;
    // Loads the profile at that path into the running bridge. BridgeFailed of SwapUnavailable
    // when there is no bridge or no engine to swap into.
        { effects.swap_profile(text, intensity) } -> std::same_as<SystemwideResult>;
    // The settings file's content; defaults on any problem.
        { effects.load_settings() } -> std::same_as<core::SystemwideSettings>;
    // PersistFailed when the file cannot be written.
        { effects.save_settings(settings) } -> std::same_as<SystemwideResult>;
    // Hands one value to the running bridge.
        { effects.set_live_param(param) } -> std::same_as<SystemwideResult>;
    // Makes the device with this UID the system default output.
        { effects.set_default_output(text) } -> std::same_as<SystemwideResult>;
    // True when the path names an existing regular file.
        { effects.profile_file_exists(text) } -> std::same_as<bool>;
    // The system default output's UID; none when there is none or it cannot be read.
        { effects.current_default_output() } -> std::same_as<std::optional<std::string>>;
    // The UID of the device the default output was on before a bridge took it, while that is
    // on record and not handed back (a run that ended without stopping its bridge leaves it);
    // none otherwise.
        { effects.recorded_restore_target() } -> std::same_as<std::optional<std::string>>;
    };

}  // namespace sonmerith::audio
