#include "sonmerith/commands/last_active.hpp"

#include "sonmerith/core/json_read.hpp"
#include "sonmerith/files/read_file.hpp"

#include <cstdint>

namespace sonmerith::commands {
namespace {

constexpr std::uint64_t kLargestLastActiveRecord = 64 * 1024;

}  // namespace

std::optional<std::string> read_app_last_active(const std::filesystem::path& data_dir) {
    // Read through a link as the tray writes through one, never waiting on a pipe; a record of
    // one profile name is small.
    const auto text =
        files::read_file(data_dir / "runtime" / "last_active.json", {.largest = kLargestLastActiveRecord});
    if (!text) return std::nullopt;
    const auto json = core::parse_json(*text);
    if (!json || !json->is_object()) return std::nullopt;
    const auto found = json->find("profile");
    if (found == json->end() || !found->is_string()) return std::nullopt;
    std::string profile = found->get<std::string>();
    constexpr std::string_view extension = ".sonmerith";
    if (profile.ends_with(extension)) profile.resize(profile.size() - extension.size());
    return profile;
}

}  // namespace sonmerith::commands
