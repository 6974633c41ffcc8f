/*
 * Fetches the update manifest and answers its body as unparsed text, or the failure's text, with
 * the request bounded by the configured timeout and a fixed body cap, and a configured extra CA
 * file handed to the client.
 */
#include "sonmerith/commands/update_commands.hpp"

#include "sonmerith/http/client.hpp"

#include <utility>

namespace sonmerith::commands {

std::expected<std::string, std::string> fetch_update_manifest(const NetworkSettings& network) {
    const http::Client client = network.extra_ca_file ? http::Client(*network.extra_ca_file) : http::Client();
    auto response = client.get(network.manifest_url, http::Limits{network.manifest_timeout, kManifestBodyCap});
    if (!response) return std::unexpected(response.error().text());
    return response->text();
}

std::expected<std::string, std::string> run_fetch_update_manifest(const CommandContext& context, NoArgs) {
    return fetch_update_manifest(context.network);
}

}  // namespace sonmerith::commands
