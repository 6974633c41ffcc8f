/*
 * Maps the catalog's records to and from JSON and turns the mirror's index bytes into a checked
 * CatalogIndex. The read_json functions name their fields to a RecordReader, and
 * CatalogIndex::parse then accepts a single schema version.
 */
#include "sonmerith/catalog/records.hpp"

#include "record_json.hpp"

namespace sonmerith::catalog {

// The order of the calls is part of the format, as a record may also come as an array: version,
// path, sha256, bytes. The 4 must match the number of fields.
core::JsonStatus read_json(const core::JsonValue& json, LatestSnapshot& out) {
    core::RecordReader record(json, "LatestSnapshot", 4);
    record.required("version", out.version)
        .required("path", out.path)
        .required("sha256", out.sha256)
        .required("bytes", out.bytes);
    return record.finish();
}

core::JsonStatus read_json(const core::JsonValue& json, CatalogIndex& out) {
    core::RecordReader record(json, "CatalogIndex", 2);
    record.required("schema_version", out.schema_version).required("latest", out.latest);
    return record.finish();
}

core::JsonStatus read_json(const core::JsonValue& json, ClientMeta& out) {
    core::RecordReader record(json, "ClientMeta", 2);
    record.required("version", out.version).required("sha256", out.sha256);
    return record.finish();
}

// These keys must stay those that read_json asks for, or a stored record could not be read back.
core::JsonValue to_json(const ClientMeta& meta) {
    core::JsonValue json = core::JsonValue::object();
    json["version"] = meta.version;
    json["sha256"] = meta.sha256;
    return json;
}

std::expected<CatalogIndex, VerifyFailure> CatalogIndex::parse(std::string_view bytes) {
    // The mirror's index is read strictly: a key given twice is an error, not a silent choice.
    auto index = core::from_json_text<CatalogIndex>(bytes, core::DuplicateKeys::Refuse);
    if (!index) {
        return std::unexpected(VerifyFailure{VerifyFailure::IndexUnreadable{index.error().message}});
    }
    // Older versions are refused as well as newer ones. The fields are read first, so an index of
    // another version that lacks them is reported as unreadable instead.
    if (index->schema_version != kUnderstoodSchemaVersion) {
        return std::unexpected(
            VerifyFailure{VerifyFailure::SchemaVersion{index->schema_version, kUnderstoodSchemaVersion}});
    }
    return std::move(*index);
}

}  // namespace sonmerith::catalog
