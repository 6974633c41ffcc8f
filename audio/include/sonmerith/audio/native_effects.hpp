#pragma once

// The system-wide executor's effects on the real audio system. This part holds what the
// effects keep on disk: the data directory with the settings file, and the profiles
// directory in which a profile id names its file.

#include "sonmerith/audio/line_sink.hpp"
#include "sonmerith/core/systemwide_state.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace sonmerith::audio {

class NativeEffects {
public:
    // The data directory from HOME and the profiles directory from SONMERITH_PROFILES_DIR
    // (any bytes, also empty or relative; else "profiles" in the data directory), read once
    // now: later changes to the environment have no effect.
    static NativeEffects from_env(LineSink log = standard_error_lines());

    NativeEffects(std::filesystem::path data_dir, std::filesystem::path profiles_dir,
                  LineSink log = standard_error_lines());

    const std::filesystem::path& data_dir() const { return data_dir_; }
    const std::filesystem::path& profiles_dir() const { return profiles_dir_; }

    // "{profiles dir}/{id}.sonmerith" as text; nothing (and one line) for an unsafe id.
    std::optional<std::string> profile_path(std::string_view id) const;

    // The settings file's content; defaults when it is missing, unreadable or unparseable.
    core::SystemwideSettings load_settings() const;
    // Failure: the persist-failure text (see settings_file.hpp).
    std::expected<void, std::string> save_settings(const core::SystemwideSettings& settings) const;

private:
    std::filesystem::path data_dir_;
    std::filesystem::path profiles_dir_;
    LineSink log_;
};

}  // namespace sonmerith::audio
