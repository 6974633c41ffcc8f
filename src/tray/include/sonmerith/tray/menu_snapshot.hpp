#pragma once

// Everything the tray menu shows, gathered by the tray on each pass of its watcher (the
// executor's fields copied under the system-wide lock).

#include "sonmerith/core/output_sel.hpp"
#include "sonmerith/core/routing.hpp"
#include "sonmerith/core/systemwide_state.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sonmerith::tray {

struct MenuSnapshot {
    bool flag_enabled = false;  // the system-wide switch
    core::RoutingState routing;       // the menu reads the variant only
    // The persisted state; the menu reads active_profile, current_output, recent_profiles
    // and recent_outputs.
    core::SystemwideState state;
    // Ids of the profile files in the profiles folder, sorted by bytes; empty when the folder
    // cannot be read.
    std::vector<std::string> profiles_on_disk;
    bool has_profiles = false;  // profiles_on_disk is not empty
    std::map<std::string, core::ProfileOutput> profile_outputs;
    double dim_amount_db = -20.0;  // 0 or negative
    std::int32_t intensity = 5;    // 1..10
    bool bypass = false;           // bypassed by the user, or the engine degraded
    bool mute = false;
    bool dim = false;
    bool mono = false;
    bool auto_revert = true;
    bool driver_present = false;  // for the tray state only
    bool output_present = false;  // for the tray state only
    std::optional<std::string> action_note;      // the last failed tray action, for 30 s
    std::optional<std::string> plugin_mismatch;  // the confirmed mismatch label
};

}  // namespace sonmerith::tray
