#pragma once

#include "sonmerith/catalog/errors.hpp"

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace sonmerith::catalog {

// The index schema this build understands.
inline constexpr std::uint64_t kUnderstoodSchemaVersion = 1;

// The newest snapshot on the mirror, as "index.json" describes it.
struct LatestSnapshot {
    std::string version;
    std::string path;    // relative to the mirror's catalog folder
    std::string sha256;  // hexadecimal digest of the snapshot file, either case
    std::uint64_t bytes = 0;
};

// The mirror's "index.json". Read from an object with the keys "schema_version" and "latest"
// (other keys ignored) or from an array of the values in that order.
struct CatalogIndex {
    std::uint64_t schema_version = 0;
    LatestSnapshot latest;

    static std::expected<CatalogIndex, VerifyFailure> parse(std::string_view bytes);
};

// What the client knows about the installed snapshot ("client_meta.json").
struct ClientMeta {
    std::string version;
    std::string sha256;  // lowercase hexadecimal

    friend bool operator==(const ClientMeta&, const ClientMeta&) = default;
};

}  // namespace sonmerith::catalog
