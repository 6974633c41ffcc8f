/*
 * Derives the per-user data directory from HOME and places profiles beneath a given data
 * directory; both only compose paths and create nothing.
 */
#include "sonmerith/audio/data_dir.hpp"

#include "support/path_text.hpp"

namespace sonmerith::audio {

std::filesystem::path sonmerith_base_dir() {
    // With HOME unset, "." makes the result relative to the working directory.
    const std::filesystem::path home = env_path("HOME").value_or(".");
    return home / "Library" / "Application Support" / "Sonmerith";
}

std::filesystem::path default_profiles_dir(const std::filesystem::path& data_dir) { return data_dir / "profiles"; }

}  // namespace sonmerith::audio
