#pragma once

#include "sonmerith/catalog/errors.hpp"
#include "sonmerith/catalog/records.hpp"
#include "sonmerith/catalog/refresh_log.hpp"
#include "sonmerith/catalog/transport.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

// The refresh: brings the catalog directory up to the mirror's newest snapshot, verified by size
// and SHA-256, replaced atomically, followed by the line-art pass.
namespace sonmerith::catalog {

inline constexpr const char* kSnapshotFileName = "opra_snapshot.jsonl";
inline constexpr const char* kIndexPath = "index.json";

struct RefreshOutcome {
    // The installed version made the download unnecessary.
    struct UpToDate {
        std::string version;
        friend bool operator==(const UpToDate&, const UpToDate&) = default;
    };
    struct Updated {
        std::string version;      // now installed
        std::uint64_t bytes = 0;  // size of the snapshot written
        std::uint64_t art_fetched = 0;
        std::uint64_t art_failed = 0;
        friend bool operator==(const Updated&, const Updated&) = default;
    };

    std::variant<UpToDate, Updated> value;
    friend bool operator==(const RefreshOutcome&, const RefreshOutcome&) = default;
};

// `refresh_catalog_logged` with its notes on standard error.
std::expected<RefreshOutcome, RefreshError> refresh_catalog(CatalogTransport& transport,
                                                            const std::filesystem::path& catalog_dir,
                                                            std::optional<std::string_view> installed_hint);

std::expected<RefreshOutcome, RefreshError> refresh_catalog_logged(CatalogTransport& transport,
                                                                   const std::filesystem::path& catalog_dir,
                                                                   std::optional<std::string_view> installed_hint,
                                                                   RefreshLog& log);

// The version of "client_meta.json" while the snapshot file exists beside it, else the hint.
std::optional<std::string> installed_version(const std::filesystem::path& catalog_dir,
                                             std::optional<std::string_view> hint);

// The path unchanged when it is "snapshots/{name}.jsonl" with a plain, visible name.
std::expected<std::string, VerifyFailure> validated_snapshot_path(std::string_view path);

// Checks the downloaded snapshot against the size and digest the index promised.
std::expected<void, VerifyFailure> verify(std::string_view bytes, const LatestSnapshot& latest);

}  // namespace sonmerith::catalog
