/*
 * Parses JSON text into a JsonValue and reads typed fields out of it, with failures returned as
 * JsonError messages. parse_json feeds the library's SAX events to a builder, so a duplicate key
 * can stop the parse where it occurs. The scalar readers check a value's type before converting
 * it. Records are read from an object by key or from an array by position: next is called for the
 * fields in order, settle notes how reading each one went, and finish gives the verdict.
 */
#include "sonmerith/core/json_read.hpp"

#include "sonmerith/core/diagnostic.hpp"
#include "sonmerith/core/float_text.hpp"

#include <fmt/format.h>

#include <optional>
#include <utility>
#include <vector>

namespace sonmerith::core {

namespace {

// The library's message without its "[json.exception.…] " tag.
JsonError library_error(const JsonValue::exception& error) {
    std::string_view message = error.what();
    if (const auto tag_end = message.find("] "); message.starts_with("[") && tag_end != std::string_view::npos) {
        message.remove_prefix(tag_end + 2);
    }
    // Copied into a string because the view points into the exception's own text.
    return JsonError{std::string(message)};
}

// Builds the value as the parser reads it. Each key is looked up in its object as it arrives,
// through the object's own index, which is what finds a key given twice: no set of keys beside
// the objects, and a refused document stops at its first duplicate.
class ValueBuilder {
public:
    ValueBuilder(JsonValue& root, DuplicateKeys duplicates) : root_(root), duplicates_(duplicates) {}

    // Scalar events all go through put, which returns true so that the parser carries on.
    bool null() { return put(nullptr); }
    bool boolean(bool value) { return put(value); }
    bool number_integer(JsonValue::number_integer_t value) { return put(value); }
    bool number_unsigned(JsonValue::number_unsigned_t value) { return put(value); }
    bool number_float(JsonValue::number_float_t value, const JsonValue::string_t&) { return put(value); }
    bool string(JsonValue::string_t& value) { return put(std::move(value)); }
    bool binary(JsonValue::binary_t& value) { return put(JsonValue::binary(std::move(value))); }

    bool start_object(std::size_t) {
        // Keeps the address of the stored container, not of the temporary, so later events fill it
        // in place inside the document.
        open_.push_back(place(JsonValue::object()));
        return true;
    }
    bool key(JsonValue::string_t& key) {
        auto& members = open_.back()->get_ref<JsonValue::object_t&>();
        // A new key gets a null member at once, and the value event that follows overwrites it.
        // When the key is already there, nothing is inserted and member refers to the earlier
        // entry.
        const auto [member, added] = members.emplace(std::move(key));
        if (!added && duplicates_ == DuplicateKeys::Refuse) {
            // Named from the stored member, since the parser's string may have been moved from by
            // now.
            error_ = duplicate_field(member->first);
            return false;
        }
        // Given twice and not refused: the member keeps its place and takes the last value.
        member_ = &member->second;
        return true;
    }
    bool end_object() {
        open_.pop_back();
        return true;
    }
    bool start_array(std::size_t) {
        open_.push_back(place(JsonValue::array()));
        return true;
    }
    bool end_array() {
        open_.pop_back();
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const JsonValue::exception& error) {
        // Returning false ends the parse, so the reason is kept here for parse_json to pick up.
        error_ = library_error(error);
        return false;
    }

    // Why the parser stopped, when it did.
    const std::optional<JsonError>& error() const { return error_; }

private:
    bool put(JsonValue value) {
        place(std::move(value));
        return true;
    }

    // Where the next value goes: the document itself, the end of the open array, or the member
    // whose key came last.
    JsonValue* place(JsonValue value) {
        // With nothing open this is the top-level value. For `[1]` the array itself lands here,
        // and the 1 then goes to the array branch below.
        if (open_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        if (open_.back()->is_array()) {
            auto& elements = open_.back()->get_ref<JsonValue::array_t&>();
            elements.push_back(std::move(value));
            return &elements.back();
        }
        *member_ = std::move(value);
        return member_;
    }

    JsonValue& root_;
    DuplicateKeys duplicates_;
    // The open arrays and objects, innermost last. A value is only ever added to the innermost,
    // so the ones outside it, and these pointers, stay where they are.
    std::vector<JsonValue*> open_;
    // Set by key and used by the very next value. Keys of a nested object overwrite it without
    // harm, because the outer object's next value is preceded by a key of its own.
    JsonValue* member_ = nullptr;
    std::optional<JsonError> error_;
};

}  // namespace

JsonResult<JsonValue> parse_json(std::string_view text, DuplicateKeys duplicates) {
    JsonValue json;
    ValueBuilder builder(json, duplicates);
    try {
        // On success the finished document is returned; on failure the partly built one is dropped
        // and only an error leaves this function.
        if (JsonValue::sax_parse(text.begin(), text.end(), &builder)) return json;
    } catch (const JsonValue::exception& error) {
        // Covers errors the library throws instead of reporting through parse_error.
        return std::unexpected(library_error(error));
    }
    // A false result normally comes with a reason from the builder, either a syntax error or a
    // refused duplicate. The fixed message below covers a stop without one.
    if (builder.error()) return std::unexpected(*builder.error());
    return std::unexpected(JsonError{"unreadable JSON"});
}

std::string describe_json_value(const JsonValue& value) {
    switch (value.type()) {
        case JsonValue::value_t::null: return "null";
        case JsonValue::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
        case JsonValue::value_t::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
        case JsonValue::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
        case JsonValue::value_t::number_float: {
            std::string digits = shortest_float_text(value.get<double>());
            // Marks whole numbers as floating point, so 3 is shown as 3.0. The letters e and n
            // leave 1e+30, inf and nan as they are.
            if (digits.find_first_of(".en") == std::string::npos) digits += ".0";
            return fmt::format("floating point `{}`", digits);
        }
        case JsonValue::value_t::string: return "string " + debug_quoted(value.get_ref<const std::string&>());
        case JsonValue::value_t::array: return "sequence";
        case JsonValue::value_t::object: return "map";
        case JsonValue::value_t::binary: return "byte array";
        case JsonValue::value_t::discarded: break;
    }
    return "unit value";
}

JsonError invalid_type(const JsonValue& given, std::string_view expected) {
    return {fmt::format("invalid type: {}, expected {}", describe_json_value(given), expected)};
}

JsonError invalid_value(std::string_view given, std::string_view expected) {
    return {fmt::format("invalid value: {}, expected {}", given, expected)};
}

JsonError invalid_length(std::size_t given, std::string_view expected) {
    return {fmt::format("invalid length {}, expected {}", given, expected)};
}

JsonError missing_field(std::string_view key) { return {fmt::format("missing field `{}`", key)}; }

JsonError duplicate_field(std::string_view key) { return {fmt::format("duplicate field `{}`", key)}; }

// The wording depends on how many names there are: two give "`a` or `b`", three give "one of `a`,
// `b`, `c`".
JsonError unknown_variant(std::string_view given, std::span<const std::string_view> expected) {
    std::string names;
    if (expected.empty()) {
        names = "there are no variants";
    } else if (expected.size() == 1) {
        names = fmt::format("`{}`", expected[0]);
    } else if (expected.size() == 2) {
        names = fmt::format("`{}` or `{}`", expected[0], expected[1]);
    } else {
        names = "one of ";
        for (std::size_t i = 0; i < expected.size(); ++i) {
            if (i > 0) names += ", ";
            names += fmt::format("`{}`", expected[i]);
        }
    }
    return {fmt::format("unknown variant `{}`, expected {}", given, names)};
}

JsonStatus read_json(const JsonValue& json, std::string& out) {
    // As in the other overloads, out is left untouched when the type does not match.
    if (!json.is_string()) return std::unexpected(invalid_type(json, "a string"));
    out = json.get<std::string>();
    return {};
}

JsonStatus read_json(const JsonValue& json, bool& out) {
    if (!json.is_boolean()) return std::unexpected(invalid_type(json, "a boolean"));
    out = json.get<bool>();
    return {};
}

JsonStatus read_json(const JsonValue& json, double& out) {
    // Integers are accepted too, so 1 reads as 1.0; booleans and numeric strings are refused.
    if (!json.is_number()) return std::unexpected(invalid_type(json, "f64"));
    out = json.get<double>();
    return {};
}

JsonStatus read_json(const JsonValue& json, float& out) {
    if (!json.is_number()) return std::unexpected(invalid_type(json, "f32"));
    // Narrowed as IEEE arithmetic rounds: beyond the 32-bit range the value becomes infinite.
    out = static_cast<float>(json.get<double>());
    return {};
}

// Accepts a variant without data in two spellings, `"name"` or `{"name": null}`, and returns the
// position of the name in names.
JsonResult<std::size_t> read_unit_variant(const JsonValue& json, std::span<const std::string_view> names) {
    const auto index_of = [&](const std::string& name) -> JsonResult<std::size_t> {
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (names[i] == name) return i;
        }
        return std::unexpected(unknown_variant(name, names));
    };
    if (json.is_string()) return index_of(json.get<std::string>());
    if (json.is_object()) {
        // Also refuses an empty map, which keeps the begin() calls below valid.
        if (json.size() != 1) return std::unexpected(invalid_value("map", "map with a single key"));
        auto index = index_of(json.begin().key());
        // The name is checked before its content, so an unknown name with a non-null value is
        // reported as an unknown variant.
        if (!index) return index;
        if (!json.begin().value().is_null()) return std::unexpected(invalid_type(json.begin().value(), "unit"));
        return index;
    }
    return std::unexpected(invalid_type(json, "string or map"));
}

RecordReader::RecordReader(const JsonValue& json, std::string_view record_name, std::size_t field_count)
    : json_(json), record_name_(record_name), field_count_(field_count) {
    if (!json_.is_object() && !json_.is_array()) {
        // Recorded rather than returned, as a constructor has no result; next then yields null and
        // finish reports it.
        error_ = invalid_type(json_, fmt::format("struct {}", record_name_));
    }
}

// Returns the field's value, or null when it is absent or an error is already held. Calls must
// follow the record's field order, because an array is matched by position alone and the key is
// ignored there.
const JsonValue* RecordReader::next(std::string_view key, bool required) {
    const std::size_t position = position_++;
    if (error_) return nullptr;
    if (json_.is_array()) {
        if (position < json_.size()) return &json_[position];
        // A short array is an error at once for a required field, while an optional one past the
        // end just counts as absent.
        if (required) {
            error_ =
                invalid_length(json_.size(), fmt::format("struct {} with {} elements", record_name_, field_count_));
        }
        return nullptr;
    }
    const auto found = json_.find(std::string(key));
    if (found != json_.end()) return &*found;
    // Only the first missing key is kept, and apart from error_, so reading continues and a bad
    // value in a later field can still be found.
    if (required && !missing_) missing_ = missing_field(key);
    return nullptr;
}

void RecordReader::settle(JsonStatus status) {
    // The first error wins; later ones are dropped.
    if (!status && !error_) error_ = std::move(status.error());
}

JsonStatus RecordReader::finish() const {
    // An error in a value takes precedence over a missing key, even if the missing field came
    // first.
    if (error_) return std::unexpected(*error_);
    if (missing_) return std::unexpected(*missing_);
    // Refuses array elements beyond the fields asked for, so it must run after the last next call.
    // Extra keys in an object are not reported.
    if (json_.is_array() && json_.size() > position_) {
        return std::unexpected(invalid_length(json_.size(), "fewer elements in array"));
    }
    return {};
}

}  // namespace sonmerith::core
