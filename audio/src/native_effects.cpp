/*
 * Binds the profile and settings file functions to one data directory, one profiles directory and
 * one log, so callers need not pass them along.
 */
#include "sonmerith/audio/native_effects.hpp"

#include "path_text.hpp"
#include "sonmerith/audio/data_dir.hpp"
#include "sonmerith/audio/profile_file.hpp"
#include "sonmerith/audio/settings_file.hpp"

namespace sonmerith::audio {

NativeEffects NativeEffects::from_env(LineSink log) {
    std::filesystem::path data_dir = sonmerith_base_dir();
    // The environment variable wins over the default below the data directory. This must run
    // before data_dir is moved from in the next statement.
    std::filesystem::path profiles_dir = env_path("SONMERITH_PROFILES_DIR").value_or(default_profiles_dir(data_dir));
    return NativeEffects(std::move(data_dir), std::move(profiles_dir), std::move(log));
}

NativeEffects::NativeEffects(std::filesystem::path data_dir, std::filesystem::path profiles_dir, LineSink log)
    : data_dir_(std::move(data_dir)), profiles_dir_(std::move(profiles_dir)), log_(std::move(log)) {}

std::optional<std::string> NativeEffects::profile_path(std::string_view id) const {
    return profile_file_path(profiles_dir_, id, log_);
}

// Falls back to defaults when the file is missing or unreadable. Although const, it can change the
// disk: a file that does not parse is renamed.
core::SystemwideSettings NativeEffects::load_settings() const { return load_settings_file(data_dir_, log_); }

std::expected<void, std::string> NativeEffects::save_settings(const core::SystemwideSettings& settings) const {
    return save_settings_file(data_dir_, settings);
}

}  // namespace sonmerith::audio
