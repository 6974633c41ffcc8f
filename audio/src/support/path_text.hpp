#pragma once

// Paths are bytes; the texts that carry them (messages, profile paths handed to other layers)
// are UTF-8. Bytes that are not valid UTF-8 become U+FFFD, one per maximal invalid sequence.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace sonmerith::audio {

std::string lossy_utf8(std::string_view bytes);
inline std::string path_text(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

// An environment variable's value as a path, any bytes (also empty); nothing when it is unset.
// Paths are not required to be text, so this deliberately does not go through core::env_text.
std::optional<std::filesystem::path> env_path(const char* name);

}  // namespace sonmerith::audio
