#pragma once

// The program's data directory: the home directory (HOME taken unchanged as a path, any bytes,
// also empty; "." when HOME is not set) joined with "Library", "Application Support" and
// "Sonmerith". It holds the settings file and the "profiles", "runtime" and "catalog"
// directories.

#include <filesystem>

namespace sonmerith::audio {

// Computed afresh at each call, from the environment as it is then.
std::filesystem::path sonmerith_base_dir();

// The profiles directory's default inside a data directory.
std::filesystem::path default_profiles_dir(const std::filesystem::path& data_dir);

}  // namespace sonmerith::audio
