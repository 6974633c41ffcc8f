#pragma once

// The bodies of the system-wide commands that are more than a call of one operation. Each runs
// on the blocking pool; failures are texts. (The live values' rows are one call of
// set_live_op each, in the command table; their bounds and what is saved are the executor's.)
//
//   command                          lock                     saved
//   systemwide_status                whatever its state       (the watchdog may revert)
//   systemwide_set_auto_prefs        lock()                   yes
//   systemwide_driver_status         whatever its state       -
//   systemwide_get_current_default_output  whatever its state -
//   systemwide_suggest_default_profile     whatever its state -
//   systemwide_list_outputs          none                     -
//
// A save that does not reach the disk answers "systemwide persist error: {step}" and the
// preferences are not taken: they keep what the settings file holds.

#include "sonmerith/commands/argument_decoder.hpp"
#include "sonmerith/commands/systemwide_ops.hpp"
#include "sonmerith/core/devices.hpp"
#include "sonmerith/core/output_sel.hpp"
#include "sonmerith/core/profile_meta.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace sonmerith::commands {

// ---- The rows' arguments (the one-argument rows use One<"key", T>) --------------------------------

struct EnableArgs {
    std::optional<std::string> profile;
    core::OutputSel output;
    std::optional<std::uint32_t> intensity;
    std::optional<std::string> current_default;
    void decode(ArgumentDecoder& d) {
        d.optional("profile", profile)
            .required("output", output)
            .optional("intensity", intensity)
            .optional("current_default", current_default);
    }
};

struct SuggestArgs {
    std::string output_label;
    std::vector<core::ProfileMeta> profiles;
    void decode(ArgumentDecoder& d) { d.required("output_label", output_label).required("profiles", profiles); }
};

struct SelectProfileArgs {
    std::string profile_id;
    std::vector<core::OutputSel> available;
    std::optional<std::uint32_t> intensity;
    void decode(ArgumentDecoder& d) {
        d.required("profile_id", profile_id).required("available", available).optional("intensity", intensity);
    }
};

struct SetIntensityArgs {
    std::int32_t intensity = 0;
    std::optional<std::string> for_profile;
    void decode(ArgumentDecoder& d) { d.required("intensity", intensity).optional("for_profile", for_profile); }
};

struct AutoPrefsArgs {
    std::optional<bool> auto_activate;
    std::optional<bool> auto_revert;
    void decode(ArgumentDecoder& d) { d.optional("auto_activate", auto_activate).optional("auto_revert", auto_revert); }
};

// ---- Bodies -------------------------------------------------------------------------------------

// The watchdog, then the status: while running, checks that the engaged output is still
// listed (an unreadable list counts as present) and that the bridge lives, and lets the
// executor revert when not.
SystemwideStatus systemwide_status(const SystemwideHandle& handle);

StatusAnswer set_auto_prefs(const SystemwideHandle& handle, std::optional<bool> auto_activate,
                            std::optional<bool> auto_revert);

// The stereo pairs of the output devices, the virtual device's left out; the audio error's
// display text when devices cannot be listed.
std::expected<std::vector<core::OutputOption>, std::string> list_outputs();

std::optional<std::string> suggest_default_profile(const SystemwideHandle& handle, const std::string& output_label,
                                                   const std::vector<core::ProfileMeta>& profiles);
core::DriverStatus driver_status(const SystemwideHandle& handle);
std::optional<std::string> current_default_output(const SystemwideHandle& handle);

}  // namespace sonmerith::commands
