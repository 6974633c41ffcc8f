#include "sonmerith/app/console.hpp"

#include "sonmerith/core/env.hpp"
#include "sonmerith/core/float_text.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <string>

namespace sonmerith::app {
namespace {

void write_line(std::FILE* stream, std::string_view line) {
    std::string whole(line);
    whole.push_back('\n');
    // One write per line; a failed write is nothing the program can mend.
    (void)std::fwrite(whole.data(), 1, whole.size(), stream);
    (void)std::fflush(stream);
}

// Length of the UTF-8 sequence that `lead` starts, or 0 for a byte that starts none.
std::size_t sequence_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

// Whether the code point, written out in a relayed line, could move a terminal's cursor, send
// it a command, or make the line look like another one.
bool needs_escape(char32_t point) {
    if (point == U'\t') return false;
    if (point < 0x20 || (point >= 0x7F && point <= 0x9F)) return true;
    return point == 0x061C || point == 0x200E || point == 0x200F || point == 0x2028 || point == 0x2029 ||
           (point >= 0x202A && point <= 0x202E) || (point >= 0x2066 && point <= 0x2069);
}

// The code point of the valid UTF-8 sequence at the start of `text`, of `length` bytes.
char32_t code_point(std::string_view text, std::size_t length) {
    const auto byte = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(text[i])); };
    switch (length) {
        case 1: return byte(0);
        case 2: return ((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
        case 3: return ((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
        default:
            return ((byte(0) & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) | (byte(3) & 0x3F);
    }
}

}  // namespace

Console standard_console() {
    return Console{[](std::string_view line) { write_line(stdout, line); },
                   [](std::string_view line) { write_line(stderr, line); }};
}

std::string lenient_text(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    std::size_t at = 0;
    while (at < bytes.size()) {
        const std::size_t length = sequence_length(static_cast<unsigned char>(bytes[at]));
        if (length != 0 && at + length <= bytes.size() && core::is_valid_utf8(bytes.substr(at, length))) {
            text.append(bytes.substr(at, length));
            at += length;
        } else {
            text.append("\xEF\xBF\xBD");
            ++at;
        }
    }
    return text;
}

std::string seconds_text(std::chrono::milliseconds duration) {
    return core::plain_decimal_text(static_cast<double>(duration.count()) / 1000.0);
}

std::string relayed_text(std::string_view bytes) {
    const std::string text = lenient_text(bytes);
    std::string shown;
    shown.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        // lenient_text leaves only whole, valid sequences.
        const std::size_t length = sequence_length(static_cast<unsigned char>(text[at]));
        const std::string_view sequence = std::string_view(text).substr(at, length);
        const char32_t point = code_point(sequence, length);
        if (!needs_escape(point)) {
            shown.append(sequence);
        } else if (point < 0x80) {
            shown.append(fmt::format("\\x{:02x}", static_cast<unsigned>(point)));
        } else {
            shown.append(fmt::format("\\u{:04x}", static_cast<unsigned>(point)));
        }
        at += length;
    }
    return shown;
}

}  // namespace sonmerith::app
