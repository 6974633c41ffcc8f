/*
 * Turns path bytes into valid UTF-8 and reads environment variables as raw paths; valid input is
 * returned unchanged without decoding.
 */
#include "support/path_text.hpp"

#include "sonmerith/core/env.hpp"

#include <unicode/utf8.h>

#include <cstdint>
#include <cstdlib>

namespace sonmerith::audio {

std::string lossy_utf8(std::string_view bytes) {
    if (core::is_valid_utf8(bytes)) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + 8);
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    // ICU's macros index with signed 32-bit offsets.
    const auto length = static_cast<std::int32_t>(bytes.size());
    std::int32_t i = 0;
    while (i < length) {
        const std::int32_t start = i;
        UChar32 c = 0;
        // Moves i past the sequence it decoded, at least one byte even for invalid input, so the
        // loop ends.
        U8_NEXT_OR_FFFD(data, i, length, c);
        // A genuine U+FFFD in the input also lands here and comes out as the same three bytes.
        if (c == 0xFFFD) {
            out += "\xEF\xBF\xBD";
        } else {
            out.append(bytes.data() + start, static_cast<std::size_t>(i - start));
        }
    }
    return out;
}

std::optional<std::filesystem::path> env_path(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::filesystem::path(value);
}

}  // namespace sonmerith::audio
