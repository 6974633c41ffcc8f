#pragma once

// What is remembered of system-wide correction between runs (SystemwideState) and the whole
// content of the settings file (SystemwideSettings).
//
// Reading gives every missing key its default, on its own; unknown keys are ignored; the
// array form takes the fields in order, missing trailing ones taking their defaults. Nothing
// is clamped here: intensity and dim amount are clamped where they are used.

#include "sonmerith/core/json_read.hpp"
#include "sonmerith/core/output_sel.hpp"
#include "sonmerith/core/recent_list.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace sonmerith::core {

inline constexpr std::uint64_t kRecentListCap = 3;

struct SystemwideState {
    bool enabled = false;  // switched on and not switched off or lost since
    std::optional<std::string> active_profile;
    std::optional<OutputSel> current_output;
    RecentList<std::string> recent_profiles{kRecentListCap, {}};
    RecentList<OutputSel> recent_outputs{kRecentListCap, {}};
    bool auto_activate = true;  // engage the last profile at start-up
    bool auto_revert = true;    // revert correction when the program quits
    std::uint32_t intensity = 5;
    double dim_amount_db = -20.0;

    friend bool operator==(const SystemwideState&, const SystemwideState&) = default;
};

// All nine keys in field order, absent values as null.
JsonValue to_json(const SystemwideState& state);
JsonStatus read_json(const JsonValue& json, SystemwideState& out);

struct SystemwideSettings {
    SystemwideState state;
    // Ordered by the bytes of the profile id; written in that order.
    std::map<std::string, ProfileOutput> profile_outputs;
    // Stored as given; clamped to 1..10 where used.
    std::map<std::string, std::int32_t> profile_intensities;

    friend bool operator==(const SystemwideSettings&, const SystemwideSettings&) = default;
};

JsonValue to_json(const SystemwideSettings& settings);
JsonStatus read_json(const JsonValue& json, SystemwideSettings& out);

// The settings file's text: indented by two spaces, no final newline.
std::string settings_file_text(const SystemwideSettings& settings);
// Reads the settings file's text; a key given twice in any object fails the document.
JsonResult<SystemwideSettings> parse_settings_file(std::string_view text);

}  // namespace sonmerith::core
