/*
 * Parses a profile's JSON metadata and copies it into typed fields. The parse comes first and is
 * the only step that reports an error; its callback watches for repeated curve keys, which the
 * finished document could no longer show. The readers then look keys up in that document and check
 * a value's type before converting it, so a wrong type does not throw. Plain text and number
 * fields keep their earlier value when a key is missing or unusable. Range checks are left to the
 * caller.
 */
#include "profile_metadata.hpp"

#include <array>
#include <cstdint>
#include <limits>
#include <optional>

namespace sonmerith::engine {
namespace {

using nlohmann::json;

// A key of the top-level object, or nothing when the document is not an object or lacks it.
const json* find_key(const json& document, const char* key) {
    if (!document.is_object()) return nullptr;
    const auto it = document.find(key);
    // The pointer leads into `document`, so it is good only while that lives unchanged. A key
    // holding null is still found.
    return it == document.end() ? nullptr : &*it;
}

std::optional<float> as_f32(const json& value) {
    if (value.is_number_float()) return static_cast<float>(value.get<double>());
    // Unsigned is asked first because is_number_integer is true for unsigned values too, and one
    // above the signed 64-bit maximum would not survive the signed read.
    if (value.is_number_unsigned()) return static_cast<float>(value.get<std::uint64_t>());
    if (value.is_number_integer()) return static_cast<float>(value.get<std::int64_t>());
    return std::nullopt;
}

// Counts accept only non-negative JSON integers (48000.0 does not count) and keep their low
// 32 bits.
std::optional<std::uint32_t> as_count(const json& value) {
    // Keeping the low 32 bits turns 4294967297 into 1.
    if (value.is_number_unsigned()) return static_cast<std::uint32_t>(value.get<std::uint64_t>());
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
        return static_cast<std::uint32_t>(value.get<std::int64_t>());
    }
    return std::nullopt;
}

void read_text(const json& document, const char* key, std::string& out) {
    if (const json* value = find_key(document, key); value != nullptr && value->is_string()) {
        out = value->get<std::string>();
    }
}

// An empty string still sets `out`, so it stays distinct from a missing key.
void read_optional_text(const json& document, const char* key, std::optional<std::string>& out) {
    if (const json* value = find_key(document, key); value != nullptr && value->is_string()) {
        out = value->get<std::string>();
    }
}

void read_count(const json& document, const char* key, std::uint32_t& out) {
    if (const json* value = find_key(document, key)) {
        if (auto count = as_count(*value)) out = *count;
    }
}

void read_f32(const json& document, const char* key, float& out) {
    if (const json* value = find_key(document, key)) {
        if (auto number = as_f32(*value)) out = *number;
    }
}

std::optional<std::vector<float>> number_list(const json& value) {
    if (!value.is_array()) return std::nullopt;
    std::vector<float> out;
    out.reserve(value.size());
    for (const json& element : value) {
        auto number = as_f32(element);
        // One bad element refuses the whole list; skipping it would shift later values against the
        // other list of the curve.
        if (!number) return std::nullopt;
        out.push_back(*number);
    }
    return out;
}

// `channels`: a string, or null for none; anything else spoils the curve.
bool read_channels(const json& value, std::optional<std::string>& out) {
    // Null succeeds and leaves `out` unset; false is kept for values of a wrong type.
    if (value.is_null()) return true;
    if (!value.is_string()) return false;
    out = value.get<std::string>();
    return true;
}

// Without an integer `level` there is no record, and the caller skips the element.
std::optional<LevelRecord> level_record(const json& element) {
    if (!element.is_object()) return std::nullopt;
    const auto level = element.find("level");
    if (level == element.end()) return std::nullopt;
    LevelRecord record;
    if (level->is_number_unsigned()) {
        const auto value = level->get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::nullopt;
        }
        record.level = static_cast<std::uint32_t>(value);
    } else if (level->is_number_integer()) {
        // Negative levels are accepted and wrap: -1 becomes 4294967295.
        record.level = static_cast<std::uint32_t>(level->get<std::int64_t>());
    } else {
        return std::nullopt;
    }
    if (const auto gain = element.find("makeup_gain_db"); gain != element.end()) {
        // A gain that is present but not a number becomes 0; a missing one leaves the record's
        // default.
        record.makeup_gain_db = as_f32(*gain).value_or(0.0f);
    }
    return record;
}

// Tracks the containers open while parsing, to find display curve objects that repeat a key.
class CurveDuplicateFilter {
public:
    // Returning false drops the container that has just ended. Starts and keys return true, so
    // each start meets its end and the stack stays in step with the parser.
    bool operator()(int /*depth*/, json::parse_event_t event, json& parsed) {
        switch (event) {
            case json::parse_event_t::object_start: {
                // Only an object directly under the top-level object counts as a curve, recognised
                // by the key read just before it. The same name deeper down, or inside an array,
                // is ignored.
                const bool curve =
                    stack_.size() == 1 && stack_.back().is_object &&
                    (stack_.back().last_key == "display_before" || stack_.back().last_key == "effective_target");
                Frame frame;
                frame.is_object = true;
                frame.curve = curve;
                stack_.push_back(std::move(frame));
                return true;
            }
            case json::parse_event_t::array_start: stack_.push_back(Frame{}); return true;
            case json::parse_event_t::key:
                if (!stack_.empty()) note_key(stack_.back(), parsed.get<std::string>());
                return true;
            case json::parse_event_t::object_end:
            case json::parse_event_t::array_end: {
                if (stack_.empty()) return true;
                // `duplicate` can be set only in a curve's frame, so other objects and arrays are
                // kept.
                const bool keep = !stack_.back().duplicate;
                stack_.pop_back();
                return keep;
            }
            case json::parse_event_t::value: return true;
        }
        return true;
    }

private:
    struct Frame {
        bool is_object = false;
        bool curve = false;
        bool duplicate = false;
        // Entry i records whether `known[i]` in note_key has been met in this object.
        std::array<bool, 3> seen{};
        std::string last_key;
    };

    static void note_key(Frame& frame, std::string key) {
        if (frame.curve) {
            static constexpr std::array<const char*, 3> known{"frequencies", "magnitude_db", "channels"};
            for (std::size_t i = 0; i < known.size(); ++i) {
                if (key == known[i]) {
                    // The first "frequencies" only sets seen[0]; a second finds it set and marks
                    // the frame. Other keys may repeat without effect.
                    frame.duplicate = frame.duplicate || frame.seen[i];
                    frame.seen[i] = true;
                }
            }
        }
        // Moved last, since the comparisons above still need the key.
        frame.last_key = std::move(key);
    }

    std::vector<Frame> stack_;
};

// nlohmann prefixes its messages with an identifier in brackets; the description follows it.
std::string describe(const json::exception& error) {
    std::string text = error.what();
    if (!text.empty() && text.front() == '[') {
        // "[id] text" becomes "text"; without the closing "] " the message stays whole.
        if (const auto end = text.find("] "); end != std::string::npos) text.erase(0, end + 2);
    }
    return text;
}

}  // namespace

std::expected<json, std::string> parse_metadata_document(std::string_view text) {
    try {
        // Each parse gets a new filter with an empty stack. Valid JSON that is not an object
        // succeeds too; find_key then finds nothing in it.
        return json::parse(text.begin(), text.end(), CurveDuplicateFilter{});
    } catch (const json::exception& error) {
        return std::unexpected(describe(error));
    }
}

void read_leading_keys(const json& document, SonmerithMetadata& out) {
    read_text(document, "room_name", out.room_name);
    read_text(document, "target_curve", out.target_curve);
    read_count(document, "sample_rate", out.sample_rate);
    read_count(document, "num_taps", out.num_taps);
    read_count(document, "num_levels", out.num_levels);
    read_text(document, "deployment_profile", out.deployment_profile);
}

std::vector<std::string> read_text_list(const json& document, const char* key) {
    std::vector<std::string> out;
    const json* list = find_key(document, key);
    if (list == nullptr || !list->is_array()) return out;
    for (const json& element : *list) {
        // A non-string still takes a place, so positions keep matching level indexes: ["A", 3,
        // "C"] gives "A", "", "C".
        out.push_back(element.is_string() ? element.get<std::string>() : std::string());
    }
    return out;
}

void read_gain_keys(const json& document, SonmerithMetadata& out) {
    read_f32(document, "base_headroom_db", out.base_headroom_db);
    read_f32(document, "bypass_attenuation_db", out.bypass_attenuation_db);
}

void read_trailing_keys(const json& document, SonmerithMetadata& out) {
    if (const json* curve = find_key(document, "display_before")) {
        // A present but malformed curve overwrites the field with nothing and does not fail the
        // profile; `room_blend` below behaves the same way.
        out.display_before = parse_display_curve(*curve);
    }
    if (const json* curve = find_key(document, "effective_target")) {
        out.effective_target = parse_display_curve(*curve);
    }
    if (const json* blend = find_key(document, "room_blend")) out.room_blend = as_f32(*blend);
    read_optional_text(document, "headphone_name", out.headphone_name);
    read_optional_text(document, "custom_target_slug", out.custom_target_slug);
    if (const json* levels = find_key(document, "levels"); levels != nullptr && levels->is_array()) {
        for (const json& element : *levels) {
            // Refused elements are left out, so a position here can differ from the one in the
            // JSON array; `record.level` holds the number that was given.
            if (auto record = level_record(element)) out.levels.push_back(*record);
        }
    }
}

// Accepts an object with named keys, or an array of frequencies, magnitudes and optional channels
// in that order.
std::optional<DisplayCurve> parse_display_curve(const json& value) {
    std::optional<std::vector<float>> frequencies;
    std::optional<std::vector<float>> magnitudes;
    DisplayCurve curve;
    if (value.is_object()) {
        const auto f = value.find("frequencies");
        const auto m = value.find("magnitude_db");
        if (f == value.end() || m == value.end()) return std::nullopt;
        frequencies = number_list(*f);
        magnitudes = number_list(*m);
        if (const auto c = value.find("channels"); c != value.end()) {
            if (!read_channels(*c, curve.channels)) return std::nullopt;
        }
    } else if (value.is_array() && (value.size() == 2 || value.size() == 3)) {
        frequencies = number_list(value[0]);
        magnitudes = number_list(value[1]);
        if (value.size() == 3 && !read_channels(value[2], curve.channels)) return std::nullopt;
    } else {
        return std::nullopt;
    }
    // Frequencies and magnitudes pair up by index, so three of one and two of the other are
    // refused, as are empty lists.
    if (!frequencies || !magnitudes || frequencies->empty() || frequencies->size() != magnitudes->size()) {
        return std::nullopt;
    }
    curve.frequencies = std::move(*frequencies);
    curve.magnitude_db = std::move(*magnitudes);
    return curve;
}

}  // namespace sonmerith::engine
