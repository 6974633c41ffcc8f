/*
 * Serialises a JsonValue to text, compact or indented, and prepares floating-point numbers for
 * storage in one. A recursive writer appends every piece to a single string, handing strings,
 * integers and floats to their own helpers. Numbers that are not finite become null, both when
 * stored and when written, because JSON has no form for them.
 */
#include "sonmerith/core/json_write.hpp"

#include "sonmerith/core/float_text.hpp"

#include <unicode/utf8.h>

#include <charconv>
#include <cmath>
#include <cstdint>

namespace sonmerith::core {
namespace {

void append_indent(std::string& out, int depth) { out.append(static_cast<std::size_t>(depth) * 2, ' '); }

// JSON escapes for `"`, `\` and the control characters; everything else as it is. Bytes that
// are not valid UTF-8 cannot appear in JSON text and are written as U+FFFD.
void append_string(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t i = 0;
    while (i < length) {
        const int32_t start = i;
        UChar32 c = 0;
        // Moves i past one character or one ill-formed sequence, so each pass consumes at least
        // one byte and the loop ends.
        U8_NEXT_OR_FFFD(bytes, i, length, c);
        switch (c) {
            case U'"': out += "\\\""; break;
            case U'\\': out += "\\\\"; break;
            case U'\n': out += "\\n"; break;
            case U'\r': out += "\\r"; break;
            case U'\t': out += "\\t"; break;
            case U'\b': out += "\\b"; break;
            case U'\f': out += "\\f"; break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += hex[c >> 4];
                    out += hex[c & 0xF];
                } else if (c == 0xFFFD) {  // also what an invalid sequence decodes to
                    out += "\xEF\xBF\xBD";
                } else {
                    // Copies the character's original bytes, from start up to the advanced i,
                    // without encoding it again.
                    out.append(text.data() + start, static_cast<std::size_t>(i - start));
                }
        }
    }
    out += '"';
}

void append_float(std::string& out, double x) {
    if (!std::isfinite(x)) {
        out += "null";
        return;
    }
    const std::string digits = shortest_float_text(x);
    out += digits;
    // Keeps a whole number recognisable as a float when read back: 3 becomes 3.0, while 0.5 and
    // 1e+30 already carry a mark.
    if (digits.find_first_of(".e") == std::string::npos) out += ".0";
}

template <typename Int>
void append_integer(std::string& out, Int x) {
    // The longest 64-bit integers take 20 characters, sign included, so the conversion cannot run
    // out of room.
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, x);
    out.append(buffer, result.ptr);
}

// Each child is written by a recursive call one level deeper; depth only affects the pretty
// layout. A pretty `{"a":1}` puts the member on its own line after two spaces and the closing
// brace on a third line.
void append_value(std::string& out, const JsonValue& value, JsonStyle style, int depth) {
    const bool pretty = style == JsonStyle::Pretty;
    switch (value.type()) {
        case JsonValue::value_t::null:
        case JsonValue::value_t::discarded:
        // Binary data has no JSON form, so its content is not written.
        case JsonValue::value_t::binary: out += "null"; return;
        case JsonValue::value_t::boolean: out += value.get<bool>() ? "true" : "false"; return;
        case JsonValue::value_t::number_integer: append_integer(out, value.get<std::int64_t>()); return;
        case JsonValue::value_t::number_unsigned: append_integer(out, value.get<std::uint64_t>()); return;
        case JsonValue::value_t::number_float: append_float(out, value.get<double>()); return;
        case JsonValue::value_t::string: append_string(out, value.get_ref<const std::string&>()); return;
        case JsonValue::value_t::array:
        case JsonValue::value_t::object: {
            const bool object = value.is_object();
            out += object ? '{' : '[';
            // Empty containers stay `{}` or `[]` in both styles, with no line break inside.
            if (value.empty()) {
                out += object ? '}' : ']';
                return;
            }
            bool first = true;
            for (auto it = value.begin(); it != value.end(); ++it) {
                if (!first) out += ',';
                first = false;
                if (pretty) {
                    out += '\n';
                    append_indent(out, depth + 1);
                }
                if (object) {
                    append_string(out, it.key());
                    out += pretty ? ": " : ":";
                }
                append_value(out, *it, style, depth + 1);
            }
            if (pretty) {
                out += '\n';
                append_indent(out, depth);
            }
            out += object ? '}' : ']';
            return;
        }
    }
}

}  // namespace

std::string json_text(const JsonValue& value, JsonStyle style) {
    std::string out;
    append_value(out, value, style, 0);
    return out;
}

JsonValue json_float(double x) {
    if (!std::isfinite(x)) return nullptr;
    return x;
}

// Stored as the double nearest to the 32-bit value's shortest text, so that the double's own
// shortest text is that same text.
JsonValue json_float(float x) {
    if (!std::isfinite(x)) return nullptr;
    // For 0.1f the text is 0.1, so the double 0.1 is stored; widening directly would give
    // 0.10000000149011612.
    const std::string digits = shortest_float_text(x);
    double wide = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), wide);
    return wide;
}

}  // namespace sonmerith::core
