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

CommandRow fetch_update_manifest_row() {
    using shell::Json;
    return {"fetch_update_manifest", Runs::OnPool,
            [](const std::shared_ptr<const CommandContext>& context, shell::Invocation call) {
                // No arguments to decode: whatever the page sent is ignored.
                context->runtime.spawn([context, responder = std::move(call.responder)]() mutable {
                    context->runtime.spawn_blocking(
                        [context]() -> std::expected<std::string, std::string> {
                            if (context->before_body) context->before_body();
                            return fetch_update_manifest(context->network);
                        },
                        [responder = std::move(responder)](
                            runtime::TaskResult<std::expected<std::string, std::string>> result) mutable {
                            if (!result) {
                                responder.reject(Json(result.error().description));
                            } else if (*result) {
                                responder.resolve(Json(std::move(**result)));
                            } else {
                                responder.reject(Json(std::move(result->error())));
                            }
                        });
                });
            }};
}

}  // namespace sonmerith::commands
