#pragma once

// The system-wide executor's effects on the real audio system (see systemwide_effects.hpp for
// what each operation promises the executor).
//
// The object holds what the effects keep on disk: the data directory with the settings file,
// and the profiles directory in which a profile id names its file. Everything else is the
// audio system's and the bridges' process-wide state, looked at afresh on every call.
//
// Which bridge serves an operation is chosen in one place (selected_bridge, behind the one
// SystemwideBridge interface both bridges implement) from SONMERITH_SYSTEMWIDE_LEGACY, read
// afresh at every start, hot swap and live value: the aggregate-device bridge when it asks for
// it, else the drift bridge. Stopping always stops both kinds.
//
//   NativeEffects effects = NativeEffects::from_env();
//   effects.start_bridge({"usb", 0, 1}, "/…/profiles/room.sonmerith", 7, true);
//   effects.set_live_param(LiveParam::Mute{true});
//   effects.stop_bridge();   // the default output goes back where the bridge found it,
//                            // unless the user has moved it elsewhere since

#include "sonmerith/audio/line_sink.hpp"
#include "sonmerith/audio/live_param.hpp"
#include "sonmerith/audio/systemwide_effects.hpp"
#include "sonmerith/audio/systemwide_error.hpp"
#include "sonmerith/core/devices.hpp"
#include "sonmerith/core/output_sel.hpp"
#include "sonmerith/core/systemwide_state.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace sonmerith::audio {

class NativeEffects {
public:
    // The data directory from HOME and the profiles directory from SONMERITH_PROFILES_DIR
    // (any bytes, also empty or relative; else "profiles" in the data directory), read once
    // now: later changes to the environment have no effect. `log` receives the diagnostic
    // lines of the effects and of the bridges they start.
    static NativeEffects from_env(LineSink log = standard_error_lines());

    NativeEffects(std::filesystem::path data_dir, std::filesystem::path profiles_dir,
                  LineSink log = standard_error_lines());

    const std::filesystem::path& data_dir() const { return data_dir_; }
    const std::filesystem::path& profiles_dir() const { return profiles_dir_; }

    // ---- The bridge ----------------------------------------------------------------------------

    // Stops the aggregate-device bridge, then the drift bridge, then clears the bridge fault,
    // the degradation and the strike count; forgets the restore record once the default output
    // is off the virtual device. Never fails.
    SystemwideResult stop_bridge() const;

    // Starts the selected bridge on `output`. Channels above 65535 are refused before anything
    // happens ("channel {n} out of range", the left one first); then the meters and the bridge
    // health are reset, and the bridge's own refusals come back as BridgeFailed. With
    // `switch_default`, a started bridge's restore record names the default output it replaced
    // (a record that cannot be written is one line; the start stands).
    SystemwideResult start_bridge(const core::OutputSel& output, const std::optional<std::string>& profile_path,
                                  std::int32_t intensity, bool switch_default) const;

    // Hot-swaps the drift bridge's profile. The aggregate-device bridge has no hot swap
    // ("legacy systemwide bridge has no hot-swap").
    SystemwideResult swap_profile(std::string_view profile_path, std::int32_t intensity) const;

    // Hands the value to the selected bridge.
    SystemwideResult set_live_param(const LiveParam& param) const;

    // ---- Devices ---------------------------------------------------------------------------------

    // Whether the virtual output device is present.
    core::DriverStatus probe_driver() const;

    // Makes the device with this UID the system default output: its lookup error, or
    // "failed to set default output to {uid}" when the system refuses.
    SystemwideResult set_default_output(std::string_view uid) const;

    // The system default output's UID; none when there is none, it cannot be read, or its UID
    // cannot be read.
    std::optional<std::string> current_default_output() const;

    // The device the default output was on before a bridge took it, as recorded in the data
    // directory and not yet handed back (executor/restore_record.hpp); none without a record.
    std::optional<std::string> recorded_restore_target() const;

    // ---- Files -----------------------------------------------------------------------------------

    // "{profiles dir}/{id}.sonmerith" as text; nothing (and one line) for an unsafe id.
    std::optional<std::string> profile_path(std::string_view id) const;

    // True when the path names an existing regular file (after following links).
    bool profile_file_exists(std::string_view path) const;

    // The settings file's content; defaults when it is missing, unreadable or unparseable.
    core::SystemwideSettings load_settings() const;

    // PersistFailed with the failing step's text (see settings_file.hpp).
    SystemwideResult save_settings(const core::SystemwideSettings& settings) const;

private:
    std::filesystem::path data_dir_;
    std::filesystem::path profiles_dir_;
    LineSink log_;
};

static_assert(SystemwideEffects<NativeEffects>);

}  // namespace sonmerith::audio
