/*
 * Carries out one catalog refresh and shapes its answer for the page. run_catalog_refresh supplies
 * the network settings and base directory; catalog_refresh builds a transport for the mirror, lets
 * refresh_catalog work in the catalog directory below that base, and turns the outcome into a
 * record or a failure with a kind and a message. Nothing is kept here between calls, as the
 * transport is built anew for each.
 */
#include "sonmerith/commands/catalog_commands.hpp"

#include "sonmerith/audio/data_dir.hpp"
#include "sonmerith/catalog/http_transport.hpp"
#include "sonmerith/catalog/locations.hpp"
#include "sonmerith/catalog/refresh.hpp"
#include "sonmerith/core/overloaded.hpp"
#include "sonmerith/files/read_file.hpp"

#include <chrono>
#include <cstdint>
#include <utility>

namespace sonmerith::commands {
namespace {

using namespace std::chrono_literals;

constexpr auto kConnectTimeout = 5s;
constexpr auto kRequestTimeout = 30s;

// The authority's PEM text for the catalog transport. A file that cannot be read gives a text
// that holds no certificate, which the transport refuses for every request: the extra trust
// asked for is never silently dropped.
std::string authority_pem(const std::filesystem::path& file) {
    // A bundle of every public authority is a few hundred kilobytes; a pipe or a device at the
    // name is unreadable, never waited on.
    constexpr std::uint64_t kLargestAuthorityFile = 4 << 20;
    auto pem = files::read_file(file, {.largest = kLargestAuthorityFile});
    // An empty file is treated like an unreadable one, so the transport is given a text without a
    // certificate and not an empty text.
    if (!pem || pem->empty()) return "unreadable authority file";
    return std::move(*pem);
}

}  // namespace

core::JsonValue to_json(const CatalogRefreshDto& dto) {
    core::JsonValue json = core::JsonValue::object();
    const bool updated = dto.status == CatalogRefreshDto::Status::Updated;
    json["status"] = updated ? "updated" : "up_to_date";
    json["version"] = dto.version;
    // The three counts exist only for an update; an answer of "up_to_date" has just status and
    // version, so a reader must look at the status first.
    if (updated) {
        json["snapshot_bytes"] = dto.snapshot_bytes;
        json["assets_fetched"] = dto.assets_fetched;
        json["assets_failed"] = dto.assets_failed;
    }
    return json;
}

core::JsonValue to_json(const CatalogRefreshFailure& failure) {
    core::JsonValue json = core::JsonValue::object();
    json["kind"] = failure.kind;
    json["message"] = failure.message;
    return json;
}

// The kind "internal" is set here because the body brought back no error of its own to take a kind
// from.
CatalogRefreshFailure catalog_refresh_task_failed(std::string_view description) {
    return {"internal", "the catalog refresh task failed to run: " + std::string(description)};
}

std::expected<CatalogRefreshDto, CatalogRefreshFailure> catalog_refresh(const NetworkSettings& network,
                                                                        const std::filesystem::path& data_dir,
                                                                        std::optional<std::string> installed_hint) {
    // Two separate calls, because without a configured file no authority text may be passed at
    // all: the placeholder text would make the transport refuse every request.
    catalog::HttpTransport transport =
        network.extra_ca_file
            ? catalog::HttpTransport::with_timeouts(network.mirror_url, kConnectTimeout, kRequestTimeout,
                                                    authority_pem(*network.extra_ca_file))
            : catalog::HttpTransport::with_timeouts(network.mirror_url, kConnectTimeout, kRequestTimeout);
    // A view into installed_hint, which must stay unmoved and unchanged until refresh_catalog has
    // returned. An absent hint stays absent and does not become an empty text.
    std::optional<std::string_view> hint;
    if (installed_hint) hint = *installed_hint;
    auto outcome = catalog::refresh_catalog(transport, catalog::catalog_dir_under(data_dir), hint);
    if (!outcome) {
        // The kind is copied into a string of its own, so the failure does not lean on outcome,
        // which ends with this function.
        return std::unexpected(CatalogRefreshFailure{std::string(outcome.error().kind()), outcome.error().text()});
    }
    // Each alternative has its own handler, so a new kind of outcome does not compile until it is
    // handled here. The up-to-date record leaves the counts at their defaults, which to_json does
    // not write.
    return std::visit(core::Overloaded{
                          [](const catalog::RefreshOutcome::UpToDate& current) {
                              return CatalogRefreshDto{CatalogRefreshDto::Status::UpToDate, current.version};
                          },
                          [](const catalog::RefreshOutcome::Updated& updated) {
                              return CatalogRefreshDto{CatalogRefreshDto::Status::Updated, updated.version,
                                                       updated.bytes, updated.art_fetched, updated.art_failed};
                          },
                      },
                      outcome->value);
}

std::expected<CatalogRefreshDto, CatalogRefreshFailure> run_catalog_refresh(const CommandContext& context,
                                                                            CatalogRefreshArgs args) {
    // The base directory is asked for on each run, and the hint is moved since args is not used
    // again.
    return catalog_refresh(context.network, audio::sonmerith_base_dir(), std::move(args.installed_hint));
}

}  // namespace sonmerith::commands
