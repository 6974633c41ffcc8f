#include "sonmerith/commands/last_active.hpp"

#include "sonmerith/core/json_read.hpp"

#include <fstream>
#include <sstream>

namespace sonmerith::commands {

std::optional<std::string> read_app_last_active(const std::filesystem::path& data_dir) {
    std::ifstream in(data_dir / "runtime" / "last_active.json", std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return std::nullopt;
    const auto json = core::parse_json(text.str());
    if (!json || !json->is_object()) return std::nullopt;
    const auto found = json->find("profile");
    if (found == json->end() || !found->is_string()) return std::nullopt;
    std::string profile = found->get<std::string>();
    constexpr std::string_view extension = ".sonmerith";
    if (profile.ends_with(extension)) profile.resize(profile.size() - extension.size());
    return profile;
}

}  // namespace sonmerith::commands
