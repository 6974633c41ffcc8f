#pragma once

// Strict reading of records from JSON, with the system's error texts.
//
// A record is read from an object (keys in any order, unknown keys ignored) or from an array
// holding its fields in declaration order. Each record's reader is a few lines:
//
//   JsonStatus read_json(const JsonValue& json, OutputSel& out) {
//       RecordReader record(json, "OutputSel", 3);
//       record.required("device_uid", out.device_uid)
//             .required("ch_l", out.ch_l)
//             .required("ch_r", out.ch_r);
//       return record.finish();
//   }
//
// `defaulted` leaves the field as it is (its default) when the key or the array element is
// missing; an optional field also takes null as absent. Fields must be named in declaration
// order, since that order gives their positions in the array form. Values are read by the
// `read_json` overloads: below for text, booleans, numbers, optionals, lists and maps, beside
// each record for the records. Integer fields refuse float literals (5.0) and numbers outside
// their width.

#include "sonmerith/core/json_write.hpp"

#include <concepts>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace sonmerith::core {

struct JsonError {
    std::string message;
    friend bool operator==(const JsonError&, const JsonError&) = default;
};

using JsonStatus = std::expected<void, JsonError>;
template <typename T>
using JsonResult = std::expected<T, JsonError>;

// Whether a key given twice in one object fails the document ("duplicate field `{}`") or the
// last one wins. Documents this system writes itself refuse duplicates; values that arrive
// already parsed have only the last.
enum class DuplicateKeys { LastWins, Refuse };

JsonResult<JsonValue> parse_json(std::string_view text, DuplicateKeys duplicates = DuplicateKeys::LastWins);

// ---- error texts ------------------------------------------------------------------------

// How a value given in the wrong place is described: null, boolean `true`, integer `5`,
// floating point `5.0`, string "x", sequence, map.
std::string describe_json_value(const JsonValue& value);

JsonError invalid_type(const JsonValue& given, std::string_view expected);
JsonError invalid_value(std::string_view given, std::string_view expected);
JsonError invalid_length(std::size_t given, std::string_view expected);
JsonError missing_field(std::string_view key);
JsonError duplicate_field(std::string_view key);
JsonError unknown_variant(std::string_view given, std::span<const std::string_view> expected);

// ---- values -----------------------------------------------------------------------------

JsonStatus read_json(const JsonValue& json, std::string& out);
JsonStatus read_json(const JsonValue& json, bool& out);
JsonStatus read_json(const JsonValue& json, double& out);
JsonStatus read_json(const JsonValue& json, float& out);

// The width's name in messages: u8, u16, u32, u64, i8, i16, i32, i64.
template <std::integral Int>
constexpr std::string_view integer_type_name() {
    constexpr bool is_signed = std::is_signed_v<Int>;
    switch (sizeof(Int)) {
        case 1: return is_signed ? "i8" : "u8";
        case 2: return is_signed ? "i16" : "u16";
        case 4: return is_signed ? "i32" : "u32";
        default: return is_signed ? "i64" : "u64";
    }
}

template <std::integral Int>
    requires(!std::same_as<Int, bool> && !std::same_as<Int, char>)
JsonStatus read_json(const JsonValue& json, Int& out) {
    constexpr std::string_view name = integer_type_name<Int>();
    if (json.is_number_unsigned()) {
        const auto value = json.get<std::uint64_t>();
        if (!std::in_range<Int>(value)) return std::unexpected(invalid_value(describe_json_value(json), name));
        out = static_cast<Int>(value);
        return {};
    }
    if (json.is_number_integer()) {
        const auto value = json.get<std::int64_t>();
        if (!std::in_range<Int>(value)) return std::unexpected(invalid_value(describe_json_value(json), name));
        out = static_cast<Int>(value);
        return {};
    }
    return std::unexpected(invalid_type(json, name));
}

template <typename T>
JsonStatus read_json(const JsonValue& json, std::optional<T>& out);
template <typename T>
JsonStatus read_json(const JsonValue& json, std::vector<T>& out);
template <typename T>
JsonStatus read_json(const JsonValue& json, std::map<std::string, T>& out);

// Null is absent.
template <typename T>
JsonStatus read_json(const JsonValue& json, std::optional<T>& out) {
    if (json.is_null()) {
        out.reset();
        return {};
    }
    T value{};
    if (auto status = read_json(json, value); !status) return status;
    out = std::move(value);
    return {};
}

template <typename T>
JsonStatus read_json(const JsonValue& json, std::vector<T>& out) {
    if (!json.is_array()) return std::unexpected(invalid_type(json, "a sequence"));
    std::vector<T> values;
    values.reserve(json.size());
    for (const auto& element : json) {
        T value{};
        if (auto status = read_json(element, value); !status) return status;
        values.push_back(std::move(value));
    }
    out = std::move(values);
    return {};
}

template <typename T>
JsonStatus read_json(const JsonValue& json, std::map<std::string, T>& out) {
    if (!json.is_object()) return std::unexpected(invalid_type(json, "a map"));
    std::map<std::string, T> values;
    for (auto it = json.begin(); it != json.end(); ++it) {
        T value{};
        if (auto status = read_json(*it, value); !status) return status;
        values.insert_or_assign(it.key(), std::move(value));
    }
    out = std::move(values);
    return {};
}

// An enumeration without data: its name as a string, or an object with that name as its
// single key and null as its value. Gives the position of the name in `names`.
JsonResult<std::size_t> read_unit_variant(const JsonValue& json, std::span<const std::string_view> names);

// The same into an enumeration whose values are `names` in declaration order, counted from 0.
template <typename Enum>
    requires std::is_enum_v<Enum>
JsonStatus read_unit_variant(const JsonValue& json, std::span<const std::string_view> names, Enum& out) {
    const auto index = read_unit_variant(json, names);
    if (!index) return std::unexpected(index.error());
    out = static_cast<Enum>(*index);
    return {};
}

// ---- records ----------------------------------------------------------------------------

class RecordReader {
public:
    // `record_name` names the record in messages ("struct OutputSel"); `field_count` is its
    // number of fields, the longest array accepted.
    RecordReader(const JsonValue& json, std::string_view record_name, std::size_t field_count);

    // The key must be present (in the array form: the element must exist).
    template <typename T>
    RecordReader& required(std::string_view key, T& out) {
        if (const JsonValue* value = next(key, true)) settle(read_json(*value, out));
        return *this;
    }

    // A missing key or element leaves `out` as it is.
    template <typename T>
    RecordReader& defaulted(std::string_view key, T& out) {
        if (const JsonValue* value = next(key, false)) settle(read_json(*value, out));
        return *this;
    }

    // The first failure: a value that failed to read, a missing element of the array form, a
    // missing key, or an array with more elements than the record has fields.
    JsonStatus finish() const;

private:
    const JsonValue* next(std::string_view key, bool required);
    void settle(JsonStatus status);

    const JsonValue& json_;
    std::string record_name_;
    std::size_t field_count_;
    std::size_t position_ = 0;
    std::optional<JsonError> error_;
    std::optional<JsonError> missing_;  // reported only when no value failed to read
};

// Reads any readable type from a JSON value.
template <typename T>
JsonResult<T> from_json(const JsonValue& json) {
    T value{};
    if (auto status = read_json(json, value); !status) return std::unexpected(std::move(status.error()));
    return value;
}

// Parses the text and reads the value from it.
template <typename T>
JsonResult<T> from_json_text(std::string_view text, DuplicateKeys duplicates = DuplicateKeys::LastWins) {
    auto json = parse_json(text, duplicates);
    if (!json) return std::unexpected(std::move(json.error()));
    return from_json<T>(*json);
}

}  // namespace sonmerith::core
