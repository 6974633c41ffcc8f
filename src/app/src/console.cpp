#include "sonmerith/app/console.hpp"

#include "sonmerith/core/env.hpp"
#include "sonmerith/core/float_text.hpp"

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

}  // namespace sonmerith::app
