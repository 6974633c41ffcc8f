#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace sonmerith::catalog {

// The local catalog directory: the data directory joined with "catalog".
std::filesystem::path catalog_dir_under(const std::filesystem::path& data_dir);

// The mirror's base address: the override when it is present and not empty, else the build's
// default "https://{host}" (no trailing slash).
std::string resolve_mirror_url(std::optional<std::string_view> override_url);

// `resolve_mirror_url` with the build-time override (absent unless the build sets one).
std::string mirror_url();

}  // namespace sonmerith::catalog
