#include "sonmerith/catalog/records.hpp"

#include "strict_json.hpp"

namespace sonmerith::catalog {
namespace {

std::expected<CatalogIndex, std::string> read_index(std::string_view bytes) {
    auto document = detail::parse_strict(bytes);
    if (!document) return std::unexpected(document.error());
    auto index = detail::RecordFields::root(*document, {"schema_version", "latest"});
    if (!index) return std::unexpected(index.error());
    auto schema_version = index->unsigned64(0);
    if (!schema_version) return std::unexpected(schema_version.error());
    auto latest = index->record(1, {"version", "path", "sha256", "bytes"});
    if (!latest) return std::unexpected(latest.error());

    CatalogIndex result;
    result.schema_version = *schema_version;
    auto version = latest->text(0);
    if (!version) return std::unexpected(version.error());
    auto path = latest->text(1);
    if (!path) return std::unexpected(path.error());
    auto sha256 = latest->text(2);
    if (!sha256) return std::unexpected(sha256.error());
    auto size = latest->unsigned64(3);
    if (!size) return std::unexpected(size.error());
    result.latest =
        LatestSnapshot{std::move(*version), std::move(*path), std::move(*sha256), *size};
    return result;
}

}  // namespace

std::expected<CatalogIndex, VerifyFailure> CatalogIndex::parse(std::string_view bytes) {
    auto index = read_index(bytes);
    if (!index)
        return std::unexpected(VerifyFailure{VerifyFailure::IndexUnreadable{index.error()}});
    if (index->schema_version != kUnderstoodSchemaVersion) {
        return std::unexpected(VerifyFailure{
            VerifyFailure::SchemaVersion{index->schema_version, kUnderstoodSchemaVersion}});
    }
    return std::move(*index);
}

}  // namespace sonmerith::catalog
