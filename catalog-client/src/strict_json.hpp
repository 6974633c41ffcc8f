#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// The catalog's records are read strictly: one JSON document, each record an object with its
// keys (others ignored) or an array of its values in field order; a missing field, a field
// given twice or a value of the wrong type is an error with a readable text.
namespace sonmerith::catalog::detail {

// The place of a value in a document: object keys and array indices from the root.
using JsonPlace = std::vector<std::string>;

struct StrictDocument {
    nlohmann::json root;
    std::set<JsonPlace> repeated_keys;  // places of keys that an object gave more than once
};

std::expected<StrictDocument, std::string> parse_strict(std::string_view text);

class RecordFields {
public:
    // The record at the document's root.
    static std::expected<RecordFields, std::string> root(
        const StrictDocument& document, std::initializer_list<std::string_view> names);

    std::expected<std::string, std::string> text(std::size_t field) const;
    std::expected<std::uint64_t, std::string> unsigned64(std::size_t field) const;
    std::expected<RecordFields, std::string> record(
        std::size_t field, std::initializer_list<std::string_view> names) const;

private:
    static std::expected<RecordFields, std::string> open(
        const StrictDocument& document, const nlohmann::json& value, JsonPlace place,
        std::initializer_list<std::string_view> names);
    RecordFields() = default;

    const StrictDocument* document_ = nullptr;
    JsonPlace place_;
    bool from_object_ = false;
    std::vector<std::string> names_;
    std::vector<const nlohmann::json*> values_;
};

}  // namespace sonmerith::catalog::detail
