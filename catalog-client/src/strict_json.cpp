/*
 * Turns a JSON text into a document that knows which keys were repeated, and reads records from it
 * by field number. Parsing runs with a callback that follows the parser's position in a stack of
 * frames and writes the place of a repeated key into the document. Opening a record checks its
 * names against those places and resolves them to value pointers, which the typed readers use by
 * position. Records keep pointers into the document, so it must outlive them and stay where it is.
 */
#include "strict_json.hpp"

#include <fmt/format.h>

#include <string>
#include <utility>

namespace sonmerith::catalog::detail {
namespace {

using nlohmann::json;

// Follows the parser's events to know where each key sits, so a key given twice is remembered
// by its place (the parser itself keeps only the last value).
class KeyTracker {
public:
    explicit KeyTracker(std::set<JsonPlace>& repeated) : repeated_(repeated) {}

    bool operator()(int /*depth*/, json::parse_event_t event, json& parsed) {
        switch (event) {
            case json::parse_event_t::object_start:
            case json::parse_event_t::array_start:
                open(event == json::parse_event_t::object_start);
                break;
            case json::parse_event_t::key: {
                auto& frame = frames_.back();
                // Kept for the value that follows: if that is an object or array, its frame takes
                // its place from this key.
                frame.last_key = parsed.get<std::string>();
                if (!frame.keys.insert(frame.last_key).second) {
                    auto place = frame.place;
                    place.push_back(frame.last_key);
                    repeated_.insert(std::move(place));
                }
                break;
            }
            case json::parse_event_t::value:
                // Counts scalars only, since the parser sends no value event for a container;
                // open() counts those. In [5, {}] the object therefore gets index 1.
                if (!frames_.empty() && !frames_.back().is_object) ++frames_.back().next_index;
                break;
            case json::parse_event_t::object_end:
            case json::parse_event_t::array_end:
                frames_.pop_back();
                break;
        }
        // Returning true tells the parser to keep the value; false would drop it from the
        // document.
        return true;
    }

private:
    struct Frame {
        bool is_object = false;
        JsonPlace place;
        std::set<std::string> keys;
        std::string last_key;
        std::size_t next_index = 0;
    };

    void open(bool is_object) {
        JsonPlace place;
        if (!frames_.empty()) {
            auto& parent = frames_.back();
            place = parent.place;
            // For {"a": [7, {"b": 1}]} the array's place is a and the inner object's is a, 1, as
            // the 7 has already moved the index on.
            place.push_back(parent.is_object ? parent.last_key
                                             : std::to_string(parent.next_index++));
        }
        frames_.push_back(Frame{is_object, std::move(place), {}, {}, 0});
    }

    // A reference, since the parser takes the callback by value and a set owned here would be lost
    // with it.
    std::set<JsonPlace>& repeated_;
    std::vector<Frame> frames_;
};

// nlohmann's messages begin with "[json.exception.parse_error.101] "; the rest is the reader's
// own description.
std::string reader_text(const json::exception& error) {
    std::string_view text = error.what();
    if (auto end = text.find("] "); !text.empty() && text.front() == '[' && end != text.npos) {
        text.remove_prefix(end + 2);
    }
    return std::string(text);
}

}  // namespace

std::expected<StrictDocument, std::string> parse_strict(std::string_view text) {
    StrictDocument document;
    try {
        document.root = json::parse(text, KeyTracker(document.repeated_keys));
    } catch (const json::exception& error) {
        return std::unexpected(reader_text(error));
    }
    return document;
}

std::expected<RecordFields, std::string> RecordFields::root(
    const StrictDocument& document, std::initializer_list<std::string_view> names) {
    return open(document, document.root, {}, names);
}

std::expected<RecordFields, std::string> RecordFields::open(
    const StrictDocument& document, const json& value, JsonPlace place,
    std::initializer_list<std::string_view> names) {
    RecordFields fields;
    fields.document_ = &document;
    fields.place_ = std::move(place);
    for (auto name : names) fields.names_.emplace_back(name);

    if (value.is_object()) {
        fields.from_object_ = true;
        for (const auto& name : fields.names_) {
            auto key_place = fields.place_;
            key_place.push_back(name);
            // Places are compared in full, so the same key repeated in another record does not
            // matter, and neither does a repeated key outside `names`.
            if (document.repeated_keys.contains(key_place)) {
                return std::unexpected(fmt::format("duplicate field `{}`", name));
            }
            auto found = value.find(name);
            if (found == value.end())
                return std::unexpected(fmt::format("missing field `{}`", name));
            fields.values_.push_back(&*found);
        }
        return fields;
    }
    if (value.is_array()) {
        // An array has no keys to match, so its length must be exact. The place is still kept for
        // nested objects, whose keys may repeat.
        if (value.size() != names.size()) {
            return std::unexpected(fmt::format("expected {} values in field order, found {}",
                                               names.size(), value.size()));
        }
        for (const auto& element : value) fields.values_.push_back(&element);
        return fields;
    }
    return std::unexpected(std::string("expected an object or an array"));
}

std::expected<std::string, std::string> RecordFields::text(std::size_t field) const {
    const json& value = *values_.at(field);
    if (!value.is_string()) {
        return std::unexpected(
            fmt::format("invalid type for `{}`: expected a string", names_.at(field)));
    }
    return value.get<std::string>();
}

std::expected<std::uint64_t, std::string> RecordFields::unsigned64(std::size_t field) const {
    const json& value = *values_.at(field);
    // Only integer literals within range: nlohmann reads larger ones and fractions as floats.
    if (!value.is_number_unsigned()) {
        // A literal with a minus sign is stored as signed, so -0 passes here as 0 while -1 falls
        // through to the error.
        if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
            return static_cast<std::uint64_t>(value.get<std::int64_t>());
        }
        return std::unexpected(fmt::format(
            "invalid type for `{}`: expected an unsigned 64-bit integer", names_.at(field)));
    }
    return value.get<std::uint64_t>();
}

std::expected<RecordFields, std::string> RecordFields::record(
    std::size_t field, std::initializer_list<std::string_view> names) const {
    auto place = place_;
    // Has to be spelled as KeyTracker spelled it: a record read from an array gives its second
    // field the place 1, not its name, or a repeated key inside would be missed.
    place.push_back(from_object_ ? names_.at(field) : std::to_string(field));
    return open(*document_, *values_.at(field), std::move(place), names);
}

}  // namespace sonmerith::catalog::detail
