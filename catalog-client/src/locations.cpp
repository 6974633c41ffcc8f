#include "sonmerith/catalog/locations.hpp"

namespace sonmerith::catalog {

std::filesystem::path catalog_dir_under(const std::filesystem::path& data_dir) { return data_dir / "catalog"; }

std::string resolve_mirror_url(std::optional<std::string_view> override_url) {
    if (override_url && !override_url->empty()) return std::string(*override_url);
    return "https://" SONMERITH_CATALOG_MIRROR_HOST;
}

std::string mirror_url() {
    // The build leaves the override empty unless it sets one; empty counts as absent.
    return resolve_mirror_url(std::string_view(SONMERITH_CATALOG_MIRROR_URL));
}

}  // namespace sonmerith::catalog
