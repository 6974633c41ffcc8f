#pragma once

// catalog_refresh: runs the catalog client once against the mirror and answers what it did.
//
//   answer  {"status":"up_to_date","version"}                       exactly two keys
//           {"status":"updated","version","snapshot_bytes","assets_fetched","assets_failed"}
//                                                                   five keys, counts even at 0
//   error   {"kind","message"}: the refresh error's kind ("transport", "verify", "io") and its
//           text unchanged; a body that fails to run on the pool is kind "internal" with
//           "the catalog refresh task failed to run: {runtime's description}".
//
// The transport waits 5 s to connect and 30 s for each request. The catalog lives in the data
// directory's "catalog" folder; the refresh writes its progress lines to standard error.

#include "sonmerith/commands/argument_decoder.hpp"
#include "sonmerith/commands/command_table.hpp"
#include "sonmerith/commands/network_settings.hpp"
#include "sonmerith/core/json_write.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace sonmerith::commands {

struct CatalogRefreshDto {
    enum class Status { UpToDate, Updated };
    Status status = Status::UpToDate;
    std::string version;
    // Only with Updated.
    std::uint64_t snapshot_bytes = 0;
    std::uint64_t assets_fetched = 0;
    std::uint64_t assets_failed = 0;
};
core::JsonValue to_json(const CatalogRefreshDto& dto);

struct CatalogRefreshFailure {
    std::string kind;  // "transport", "verify", "io" or "internal"
    std::string message;
};
core::JsonValue to_json(const CatalogRefreshFailure& failure);

// The failure of a body that did not run to completion on the pool.
CatalogRefreshFailure catalog_refresh_task_failed(std::string_view description);

std::expected<CatalogRefreshDto, CatalogRefreshFailure> catalog_refresh(const NetworkSettings& network,
                                                                        const std::filesystem::path& data_dir,
                                                                        std::optional<std::string> installed_hint);

struct CatalogRefreshArgs {
    std::optional<std::string> installed_hint;
    void decode(ArgumentDecoder& d) { d.optional("installed_hint", installed_hint); }
};

// The row's body, on the blocking pool: over the data directory as it is when the body runs.
std::expected<CatalogRefreshDto, CatalogRefreshFailure> run_catalog_refresh(const CommandContext& context,
                                                                            CatalogRefreshArgs args);

}  // namespace sonmerith::commands
