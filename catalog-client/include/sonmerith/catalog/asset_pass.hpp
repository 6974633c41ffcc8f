#pragma once

#include "sonmerith/catalog/refresh_log.hpp"
#include "sonmerith/catalog/transport.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The line-art pass: after a new snapshot is installed, fetch the images it names that the
// catalog directory does not hold yet, within a deadline and until the mirror fails too often.
// It never fails; what it leaves out a later refresh fetches.
namespace sonmerith::catalog {

struct ArtCounts {
    std::uint64_t fetched = 0;
    std::uint64_t failed = 0;
    friend bool operator==(const ArtCounts&, const ArtCounts&) = default;
};

// Reads the monotonic clock; tests pass their own.
using MonotonicNow = std::function<std::chrono::steady_clock::time_point()>;
std::chrono::steady_clock::time_point steady_now();

inline constexpr std::chrono::seconds kArtPassBudget{120};
inline constexpr std::uint32_t kArtPassFailureLimit = 5;

// The pass with a deadline `kArtPassBudget` after its start and `kArtPassFailureLimit`.
ArtCounts fetch_missing(CatalogTransport& transport, const std::filesystem::path& catalog_dir,
                        std::string_view snapshot, RefreshLog& log, const MonotonicNow& now = steady_now);

// The pass with its limits given: it stops before a download once `now()` reaches `deadline`,
// and after `consecutive_failure_limit` failed downloads or writes in a row.
ArtCounts fetch_missing_within(CatalogTransport& transport, const std::filesystem::path& catalog_dir,
                               std::string_view snapshot, RefreshLog& log,
                               std::chrono::steady_clock::time_point deadline, std::uint32_t consecutive_failure_limit,
                               const MonotonicNow& now = steady_now);

// The "line_art_svg" and "line_art_96x64_png" texts of the snapshot's product lines, sorted in
// byte order, without duplicates.
std::vector<std::string> line_art_paths(std::string_view snapshot);

// The path as a relative file-system path when it has the asset layout
// "assets/{h0h1}/{h2h3}/{64 lowercase hex}{tail}.svg|.png", else nothing.
std::optional<std::filesystem::path> safe_asset_path(std::string_view path);

// True when `text` is exactly `length` bytes of digits and lowercase a to f.
bool is_lower_hex(std::string_view text, std::size_t length);

}  // namespace sonmerith::catalog
