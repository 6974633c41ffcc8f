#pragma once

// Turning a profile id into the path of its file "{id}.sonmerith" in the profiles directory.
//
// Ids come from the user interface and the settings file, so an id is used only when it can
// name nothing but a file inside that directory: not empty, no "..", and only ASCII letters,
// digits, ".", "_" and "-". "." is allowed and names the file "..sonmerith".

#include "sonmerith/audio/line_sink.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace sonmerith::audio {

inline constexpr std::string_view kProfileExtension = ".sonmerith";

bool is_safe_profile_id(std::string_view id);

// The file's path as text (bytes of the directory that are not UTF-8 become U+FFFD), whether
// or not the file exists. An unsafe id gives nothing and writes
// `[systemwide] refusing unsafe profile id "…"; treating as passthrough` to `log`.
std::optional<std::string> profile_file_path(const std::filesystem::path& profiles_dir, std::string_view id,
                                             const LineSink& log = standard_error_lines());

}  // namespace sonmerith::audio
