#include "sonmerith/core/systemwide_state.hpp"

#include "sonmerith/core/field_count.hpp"

namespace sonmerith::core {
namespace {

// Each field has its key, written and read in field order. The counts only make a new field
// be looked at here: one added with a raised count and no key still compiles, so the
// executor's case for the live values the settings keep carries each through its key.
constexpr std::size_t kStateKeys = 9;
static_assert(field_count<SystemwideState>() == kStateKeys, "each field of SystemwideState needs its key below");
constexpr std::size_t kSettingsKeys = 3;
static_assert(field_count<SystemwideSettings>() == kSettingsKeys,
              "each field of SystemwideSettings needs its key below");

}  // namespace

JsonValue to_json(const SystemwideState& state) {
    JsonValue json = JsonValue::object();
    json["enabled"] = state.enabled;
    json["active_profile"] = json_value_of(state.active_profile);
    json["current_output"] = json_value_of(state.current_output);
    json["recent_profiles"] = to_json(state.recent_profiles);
    json["recent_outputs"] = to_json(state.recent_outputs);
    json["auto_activate"] = state.auto_activate;
    json["auto_revert"] = state.auto_revert;
    json["intensity"] = state.intensity;
    json["dim_amount_db"] = json_float(state.dim_amount_db);
    return json;
}

JsonStatus read_json(const JsonValue& json, SystemwideState& out) {
    RecordReader record(json, "SystemwideState", kStateKeys);
    record.defaulted("enabled", out.enabled)
        .defaulted("active_profile", out.active_profile)
        .defaulted("current_output", out.current_output)
        .defaulted("recent_profiles", out.recent_profiles)
        .defaulted("recent_outputs", out.recent_outputs)
        .defaulted("auto_activate", out.auto_activate)
        .defaulted("auto_revert", out.auto_revert)
        .defaulted("intensity", out.intensity)
        .defaulted("dim_amount_db", out.dim_amount_db);
    return record.finish();
}

JsonValue to_json(const SystemwideSettings& settings) {
    JsonValue outputs = JsonValue::object();
    for (const auto& [profile, output] : settings.profile_outputs) outputs[profile] = to_json(output);
    JsonValue intensities = JsonValue::object();
    for (const auto& [profile, intensity] : settings.profile_intensities) intensities[profile] = intensity;

    JsonValue json = JsonValue::object();
    json["state"] = to_json(settings.state);
    json["profile_outputs"] = std::move(outputs);
    json["profile_intensities"] = std::move(intensities);
    return json;
}

JsonStatus read_json(const JsonValue& json, SystemwideSettings& out) {
    RecordReader record(json, "SystemwideSettings", kSettingsKeys);
    record.defaulted("state", out.state)
        .defaulted("profile_outputs", out.profile_outputs)
        .defaulted("profile_intensities", out.profile_intensities);
    return record.finish();
}

std::string settings_file_text(const SystemwideSettings& settings) {
    return json_text(to_json(settings), JsonStyle::Pretty);
}

JsonResult<SystemwideSettings> parse_settings_file(std::string_view text) {
    return from_json_text<SystemwideSettings>(text, DuplicateKeys::Refuse);
}

}  // namespace sonmerith::core
