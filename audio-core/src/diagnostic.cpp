/*
 * Renders text as a double-quoted diagnostic string, decoding it as UTF-8 one code point at a
 * time. Quotes, backslashes and a few controls get short escapes, printable characters are copied,
 * and the rest become hexadecimal escapes.
 */
#include "sonmerith/core/diagnostic.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

#include <fmt/format.h>

namespace sonmerith::core {
namespace {

// Printable: every character except controls, format characters, surrogates, private use,
// unassigned code points and separators other than the plain space.
bool is_printable(UChar32 c) {
    if (c == U' ') return true;
    switch (u_charType(c)) {
        case U_CONTROL_CHAR:
        case U_FORMAT_CHAR:
        case U_SURROGATE:
        case U_PRIVATE_USE_CHAR:
        case U_UNASSIGNED:
        case U_SPACE_SEPARATOR:
        case U_LINE_SEPARATOR:
        case U_PARAGRAPH_SEPARATOR: return false;
        default: return true;
    }
}

void append_utf8(std::string& out, UChar32 c) {
    char bytes[U8_MAX_LENGTH];
    int32_t length = 0;
    U8_APPEND_UNSAFE(bytes, length, c);  // c is a valid code point and the buffer holds any
    out.append(bytes, static_cast<std::size_t>(length));
}

}  // namespace

std::string debug_quoted(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t i = 0;
    while (i < length) {
        UChar32 c = 0;
        // Moves i past what it decoded, so the loop always advances. Malformed bytes yield U+FFFD,
        // which counts as printable and is copied.
        U8_NEXT_OR_FFFD(bytes, i, length, c);
        switch (c) {
            case U'"': out += "\\\""; break;
            case U'\\': out += "\\\\"; break;
            case U'\t': out += "\\t"; break;
            case U'\n': out += "\\n"; break;
            case U'\r': out += "\\r"; break;
            case 0: out += "\\0"; break;
            default:
                if (is_printable(c)) {
                    append_utf8(out, c);
                } else {
                    out += fmt::format("\\u{{{:x}}}", static_cast<uint32_t>(c));
                }
        }
    }
    out += '"';
    return out;
}

}  // namespace sonmerith::core
