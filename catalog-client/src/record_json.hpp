#pragma once

#include "sonmerith/catalog/records.hpp"
#include "sonmerith/core/json_read.hpp"
#include "sonmerith/core/json_write.hpp"

// The catalog's records in JSON, by the shared record rules: an object with the record's keys
// (others ignored) or an array of its values in field order.
namespace sonmerith::catalog {

core::JsonStatus read_json(const core::JsonValue& json, LatestSnapshot& out);
core::JsonStatus read_json(const core::JsonValue& json, CatalogIndex& out);
core::JsonStatus read_json(const core::JsonValue& json, ClientMeta& out);

core::JsonValue to_json(const ClientMeta& meta);

}  // namespace sonmerith::catalog
