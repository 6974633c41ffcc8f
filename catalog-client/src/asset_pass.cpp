/*
 * Collects the line-art paths a catalog snapshot names and downloads those absent from the catalog
 * folder, one at a time. line_art_paths gives them sorted and without duplicates, and a path must
 * pass safe_asset_path before it reaches the disk or the transport. A file that already exists is
 * taken as done, so a later call goes on where an earlier one stopped. Failures are logged and
 * counted, not returned, and the pass ends early at a deadline or after a run of failures.
 */
#include "sonmerith/catalog/asset_pass.hpp"

#include "sonmerith/catalog/atomic_write.hpp"
#include "sonmerith/core/diagnostic.hpp"
#include "sonmerith/core/json_read.hpp"

#include "ascii.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>

namespace sonmerith::catalog {
namespace {

constexpr std::size_t kMaxAssetPathBytes = 256;
constexpr std::size_t kDigestChars = 64;

bool is_ascii_space(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

// Empty pieces are kept: "a//b" gives "a", "" and "b", and an empty text gives one empty piece.
// The views point into `text`, which must outlive them.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        const auto end = text.find(separator, start);
        parts.push_back(text.substr(start, end == text.npos ? text.npos : end - start));
        if (end == text.npos) return parts;
        start = end + 1;
    }
}

// Ties a file name to its two folders: under "ab" and "cd" the digest must start with "abcd".
// Between the 64 digits and the extension further file name bytes may stand, such as "_small".
bool is_file_name_of_layout(std::string_view name, std::string_view first, std::string_view second) {
    // The shortest name is 64 digits and a four-byte extension, 68 bytes; testing this first keeps
    // the later substr calls in range.
    if (name.size() < kDigestChars + 4) return false;
    if (!is_lower_hex(name.substr(0, kDigestChars), kDigestChars)) return false;
    if (name.substr(0, 2) != first || name.substr(2, 2) != second) return false;
    if (!name.ends_with(".svg") && !name.ends_with(".png")) return false;
    for (char c : name.substr(kDigestChars)) {
        if (!detail::is_file_name_byte(c)) return false;
    }
    return true;
}

// An error while looking reads as "not there", so the file is tried again instead of being passed
// over in silence.
bool exists_in(const std::filesystem::path& catalog_dir, const std::filesystem::path& relative) {
    std::error_code ignored;
    return std::filesystem::exists(catalog_dir / relative, ignored);
}

}  // namespace

std::chrono::steady_clock::time_point steady_now() { return std::chrono::steady_clock::now(); }

bool is_lower_hex(std::string_view text, std::size_t length) {
    if (text.size() != length) return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

std::optional<std::filesystem::path> safe_asset_path(std::string_view path) {
    if (path.empty() || path.size() > kMaxAssetPathBytes) return std::nullopt;
    // Some platforms read a backslash as a separator and a colon as part of a drive name, so
    // neither may appear.
    if (path.find('\\') != path.npos || path.find(':') != path.npos) return std::nullopt;

    const auto parts = split(path, '/');
    if (parts.size() != 4 || parts[0] != "assets") return std::nullopt;
    for (std::size_t i = 1; i < parts.size(); ++i) {
        if (parts[i].empty() || parts[i] == "." || parts[i] == "..") return std::nullopt;
    }
    if (!is_lower_hex(parts[1], 2) || !is_lower_hex(parts[2], 2)) return std::nullopt;
    if (!is_file_name_of_layout(parts[3], parts[1], parts[2])) return std::nullopt;

    // Asks the filesystem library for its own reading of the path as well, since its rules for
    // roots and components may differ from a plain split on slashes.
    std::filesystem::path relative(path);
    if (relative.has_root_path()) return std::nullopt;
    for (const auto& component : relative) {
        if (component.empty() || component == "." || component == "..") return std::nullopt;
    }
    return relative;
}

// Each line is parsed on its own, so a line that is not a JSON object costs only its own art.
// Products that share an image yield one path, as the set drops duplicates.
std::vector<std::string> line_art_paths(std::string_view snapshot) {
    std::set<std::string> paths;
    for (auto line : split(snapshot, '\n')) {
        if (std::all_of(line.begin(), line.end(), is_ascii_space)) continue;
        const auto parsed = core::parse_json(line);
        if (!parsed || !parsed->is_object()) continue;
        const auto& value = *parsed;
        const auto type = value.find("type");
        if (type == value.end() || !type->is_string() || type->get_ref<const std::string&>() != "product") {
            continue;
        }
        const auto data = value.find("data");
        if (data == value.end() || !data->is_object()) continue;
        for (const char* key : {"line_art_svg", "line_art_96x64_png"}) {
            const auto art = data->find(key);
            if (art != data->end() && art->is_string() && !art->get_ref<const std::string&>().empty()) {
                paths.insert(art->get<std::string>());
            }
        }
    }
    return {paths.begin(), paths.end()};
}

ArtCounts fetch_missing(CatalogTransport& transport, const std::filesystem::path& catalog_dir,
                        std::string_view snapshot, RefreshLog& log, const MonotonicNow& now) {
    // The budget becomes a fixed point in time here, so parsing the snapshot uses up part of it
    // too.
    return fetch_missing_within(transport, catalog_dir, snapshot, log, now() + kArtPassBudget, kArtPassFailureLimit,
                                now);
}

// In the counts, `failed` covers refused paths, failed downloads or writes, and files left over by
// an early stop. Files already on disk appear in neither count.
ArtCounts fetch_missing_within(CatalogTransport& transport, const std::filesystem::path& catalog_dir,
                               std::string_view snapshot, RefreshLog& log,
                               std::chrono::steady_clock::time_point deadline, std::uint32_t consecutive_failure_limit,
                               const MonotonicNow& now) {
    const auto paths = line_art_paths(snapshot);
    ArtCounts counts;
    if (paths.empty()) return counts;

    std::uint32_t consecutive_failures = 0;
    std::string_view stop_reason;
    std::size_t not_attempted_from = paths.size();

    for (std::size_t i = 0; i < paths.size(); ++i) {
        const auto& path = paths[i];
        const auto relative = safe_asset_path(path);
        // A refused path says nothing about whether the mirror answers, so it neither adds to the
        // run of failures nor ends it.
        if (!relative) {
            log.note(fmt::format("refusing asset path {}: not the known layout", core::debug_quoted(path)));
            ++counts.failed;
            continue;
        }
        if (exists_in(catalog_dir, *relative)) continue;
        // Tested after the look on disk, so files already present never trip the deadline. It is
        // not tested during a transfer, which may therefore end past it.
        if (now() >= deadline) {
            stop_reason = "the pass deadline";
            not_attempted_from = i;
            break;
        }

        if (auto bytes = transport.get(path); !bytes) {
            log.note(fmt::format("asset {}: {}", path, display(bytes.error())));
            ++counts.failed;
            ++consecutive_failures;
        } else if (auto written = write_atomic_within(catalog_dir, *relative, *bytes); !written) {
            log.note(fmt::format("asset {}: could not be written: {}", path, display(written.error())));
            ++counts.failed;
            ++consecutive_failures;
        } else {
            ++counts.fetched;
            consecutive_failures = 0;
        }

        // Only failures in a row count: with a limit of 3, two failures, a success and another
        // failure leave the run at 1. Path i has been counted by now, so the remainder starts at i
        // + 1.
        if (consecutive_failures >= consecutive_failure_limit) {
            stop_reason = "consecutive failures";
            not_attempted_from = i + 1;
            break;
        }
    }

    // Counts what the stop left behind, without the files already on disk. With ten paths and a
    // stop after index 4, indices 5 to 9 are looked at; if two of them exist, `failed` grows by
    // three.
    if (!stop_reason.empty()) {
        std::uint64_t not_attempted = 0;
        for (std::size_t i = not_attempted_from; i < paths.size(); ++i) {
            const auto relative = safe_asset_path(paths[i]);
            if (!relative || !exists_in(catalog_dir, *relative)) ++not_attempted;
        }
        counts.failed += not_attempted;
        log.note(
            fmt::format("art pass stopped on {}: {} file(s) not attempted — the picker falls "
                        "back until a later refresh",
                        stop_reason, not_attempted));
    }
    return counts;
}

}  // namespace sonmerith::catalog
