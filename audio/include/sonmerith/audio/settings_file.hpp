#pragma once

// The system-wide settings file "systemwide.json" in the data directory.
//
// Loading never fails: a file that cannot be read gives the defaults and is left alone; a file
// that cannot be parsed (duplicate keys included) is moved aside to "systemwide.json.corrupt",
// one line is logged, and the defaults are used. It is read as it is saved, through a link
// where the file is one, and never waited on (sonmerith/files/read_file.hpp): a named pipe, a
// device, a folder or a file far larger than any settings counts as unreadable.
//
// Saving writes "systemwide.json.tmp" in the same directory, syncs it to the storage device
// and renames it over the settings file, so a reader sees the old complete file or the new
// complete file, never a partial one (sonmerith/files/replace_file.hpp). The temporary is
// created exclusively: a leftover of an interrupted save, or a link planted at its name, is
// removed first and never written through. A settings file that is a link is saved where the
// link leads, through a temporary of a random name there, and only over a regular file. A
// failed save (a full disk included) removes the temporary again and leaves the old file in
// place, byte for byte.

#include "sonmerith/audio/line_sink.hpp"
#include "sonmerith/audio/settings_file_error.hpp"
#include "sonmerith/core/systemwide_state.hpp"

#include <expected>
#include <filesystem>

namespace sonmerith::audio {

struct SettingsFilePaths {
    std::filesystem::path file;       // systemwide.json
    std::filesystem::path temporary;  // systemwide.json.tmp
    std::filesystem::path corrupt;    // systemwide.json.corrupt
};

SettingsFilePaths settings_file_paths(const std::filesystem::path& data_dir);

core::SystemwideSettings load_settings_file(const std::filesystem::path& data_dir,
                                            const LineSink& log = standard_error_lines());

// The failure names the step, its path and the system's reason (settings_file_error.hpp).
std::expected<void, SettingsFileError> save_settings_file(const std::filesystem::path& data_dir,
                                                          const core::SystemwideSettings& settings);

}  // namespace sonmerith::audio
