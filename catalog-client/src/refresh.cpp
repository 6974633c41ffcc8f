/*
 * Brings the local catalog up to the version the mirror's index names. The index is fetched and
 * its version compared with the installed one; only a newer snapshot is downloaded, checked and
 * stored, followed by its record and its art. Nothing is written before size and digest match. The
 * record goes after the snapshot, so a failure between the two leaves the older version on record
 * and the next refresh tries again. Art that fails changes the counts, not the outcome.
 */
#include "sonmerith/catalog/refresh.hpp"

#include "sonmerith/catalog/asset_pass.hpp"
#include "sonmerith/catalog/atomic_write.hpp"
#include "sonmerith/catalog/client_meta.hpp"
#include "sonmerith/catalog/digest.hpp"

#include "ascii.hpp"

#include <algorithm>

namespace sonmerith::catalog {
namespace {

constexpr std::size_t kMaxSnapshotPathBytes = 256;
constexpr std::size_t kMinSnapshotNameBytes = 7;  // one character and ".jsonl"

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return detail::ascii_lower(x) == detail::ascii_lower(y);
           });
}

std::string ascii_lowercase(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), detail::ascii_lower);
    return lower;
}

}  // namespace

// The stored record counts only while the snapshot file is there; a record left alone does not
// make a version installed. The hint serves when the snapshot is absent or its record cannot be
// read.
std::optional<std::string> installed_version(const std::filesystem::path& catalog_dir,
                                             std::optional<std::string_view> hint) {
    std::error_code ignored;
    if (std::filesystem::is_regular_file(catalog_dir / kSnapshotFileName, ignored)) {
        if (auto meta = meta::read(catalog_dir)) return std::move(meta->version);
    }
    if (hint) return std::string(*hint);
    return std::nullopt;
}

// Accepts "snapshots/" and one plain file name, so "snapshots/2.jsonl" passes, while
// "snapshots/../a.jsonl" fails on its second slash and "snapshots/.a.jsonl" on its leading dot.
std::expected<std::string, VerifyFailure> validated_snapshot_path(std::string_view path) {
    auto refuse = [&] {
        return std::unexpected(VerifyFailure{VerifyFailure::UnusableSnapshotPath{std::string(path)}});
    };
    if (path.size() > kMaxSnapshotPathBytes) return refuse();
    if (path.find('\\') != path.npos || path.find(':') != path.npos) return refuse();

    const auto slash = path.find('/');
    if (slash == path.npos || path.substr(0, slash) != "snapshots") return refuse();
    const auto name = path.substr(slash + 1);
    if (name.find('/') != name.npos) return refuse();
    // The length test comes first, so front() is never called on an empty name.
    if (name.size() < kMinSnapshotNameBytes || !name.ends_with(".jsonl") || name.front() == '.') {
        return refuse();
    }
    // This also keeps out "%", "?" and "#", which would change the meaning of the URL the path
    // goes into.
    if (!std::all_of(name.begin(), name.end(), detail::is_file_name_byte)) return refuse();
    return std::string(path);
}

// The size is compared first: it costs nothing, and a body cut short is then reported as such and
// not as a wrong digest.
std::expected<void, VerifyFailure> verify(std::string_view bytes, const LatestSnapshot& latest) {
    if (bytes.size() != latest.bytes) {
        return std::unexpected(VerifyFailure{VerifyFailure::SizeMismatch{latest.bytes, bytes.size()}});
    }
    auto computed = sha256_hex(bytes);
    // sha256_hex writes lower case, but the index may spell its digest in upper case.
    if (!equal_ignoring_ascii_case(computed, latest.sha256)) {
        return std::unexpected(VerifyFailure{VerifyFailure::HashMismatch{latest.sha256, std::move(computed)}});
    }
    return {};
}

std::expected<RefreshOutcome, RefreshError> refresh_catalog(CatalogTransport& transport,
                                                            const std::filesystem::path& catalog_dir,
                                                            std::optional<std::string_view> installed_hint) {
    StderrLog log;
    return refresh_catalog_logged(transport, catalog_dir, installed_hint, log);
}

// Returns at the first step that fails, with the error of that step. `log` receives notes from the
// art pass only.
std::expected<RefreshOutcome, RefreshError> refresh_catalog_logged(CatalogTransport& transport,
                                                                   const std::filesystem::path& catalog_dir,
                                                                   std::optional<std::string_view> installed_hint,
                                                                   RefreshLog& log) {
    auto index_bytes = transport.get(kIndexPath);
    if (!index_bytes) {
        return std::unexpected(RefreshError{RefreshError::Unreachable{kIndexPath, index_bytes.error()}});
    }
    auto index = CatalogIndex::parse(*index_bytes);
    if (!index) return std::unexpected(RefreshError{RefreshError::Verify{index.error()}});
    const LatestSnapshot& latest = index->latest;

    // Versions compare as byte strings: "9" is newer than "10".
    if (auto installed = installed_version(catalog_dir, installed_hint);
        installed && std::string_view(latest.version) <= std::string_view(*installed)) {
        // Reports the installed version, which may be newer than the mirror's. The snapshot path
        // has not been looked at yet, so an unusable one does no harm when there is nothing to
        // install.
        return RefreshOutcome{RefreshOutcome::UpToDate{std::move(*installed)}};
    }

    auto snapshot_path = validated_snapshot_path(latest.path);
    if (!snapshot_path) return std::unexpected(RefreshError{RefreshError::Verify{snapshot_path.error()}});
    // Fetches the checked path, not the raw field of the index.
    auto snapshot = transport.get(*snapshot_path);
    if (!snapshot) {
        return std::unexpected(RefreshError{RefreshError::Unreachable{*snapshot_path, snapshot.error()}});
    }
    if (auto verified = verify(*snapshot, latest); !verified) {
        return std::unexpected(RefreshError{RefreshError::Verify{verified.error()}});
    }

    const auto snapshot_file = catalog_dir / kSnapshotFileName;
    if (auto written = write_atomic_within(catalog_dir, kSnapshotFileName, *snapshot); !written) {
        return std::unexpected(RefreshError::io(snapshot_file, written.error()));
    }
    // The digest is stored in lower case whatever the index used, so the record has one spelling.
    if (auto written = meta::write(catalog_dir, ClientMeta{latest.version, ascii_lowercase(latest.sha256)}); !written) {
        return std::unexpected(RefreshError::io(catalog_dir / meta::kFileName, written.error()));
    }

    // The verified bytes still in memory name the art, so the stored file is not read again. Both
    // files are in place by now, and the refresh counts as an update even if every image fails.
    const auto art = fetch_missing(transport, catalog_dir, *snapshot, log);
    return RefreshOutcome{RefreshOutcome::Updated{latest.version, snapshot->size(), art.fetched, art.failed}};
}

}  // namespace sonmerith::catalog
