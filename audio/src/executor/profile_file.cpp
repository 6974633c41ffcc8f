/*
 * Vets a profile id byte by byte and only then joins it with the extension onto the profiles
 * directory; a refused id is logged and gives no path.
 */
#include "executor/profile_file.hpp"

#include "sonmerith/core/diagnostic.hpp"
#include "support/path_text.hpp"

#include <algorithm>

namespace sonmerith::audio {
namespace {

bool is_id_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
}

}  // namespace

bool is_safe_profile_id(std::string_view id) {
    // Each test is needed: `all_of` accepts an empty id, and "a..b" passes the byte test because
    // "." is allowed.
    return !id.empty() && id.find("..") == std::string_view::npos && std::ranges::all_of(id, is_id_byte);
}

std::optional<std::string> profile_file_path(const std::filesystem::path& profiles_dir, std::string_view id,
                                             const LineSink& log) {
    if (!is_safe_profile_id(id)) {
        log("[systemwide] refusing unsafe profile id " + core::debug_quoted(id) + "; treating as passthrough");
        return std::nullopt;
    }
    std::string file_name(id);
    file_name += kProfileExtension;
    return path_text(profiles_dir / file_name);
}

}  // namespace sonmerith::audio
