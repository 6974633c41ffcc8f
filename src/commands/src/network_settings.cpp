/*
 * Supplies the built-in network addresses: the mirror's from the catalog library, the manifest's
 * joined at compile time from the SONMERITH_UPDATE_HOST string literal.
 */
#include "sonmerith/commands/network_settings.hpp"

#include "sonmerith/catalog/locations.hpp"

namespace sonmerith::commands {

std::string update_manifest_url() { return "https://" SONMERITH_UPDATE_HOST "/latest.json"; }

NetworkSettings NetworkSettings::built_in() {
    NetworkSettings settings;
    settings.mirror_url = catalog::mirror_url();
    settings.manifest_url = update_manifest_url();
    return settings;
}

}  // namespace sonmerith::commands
