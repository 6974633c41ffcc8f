/*
 * Reads environment variables as text, reporting one that is unset or not valid UTF-8 as absent.
 * The validator decodes every sequence by hand, so it can check the code point as well as the byte
 * pattern.
 */
#include "sonmerith/core/env.hpp"

#include <cstdint>
#include <cstdlib>

namespace sonmerith::core {

bool is_valid_utf8(std::string_view bytes) noexcept {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* end = p + bytes.size();
    while (p < end) {
        const unsigned char lead = *p;
        if (lead < 0x80) {
            ++p;
            continue;
        }
        int length = 0;
        uint32_t code = 0;
        uint32_t minimum = 0;
        if ((lead & 0xE0) == 0xC0) {
            length = 2, code = lead & 0x1Fu, minimum = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3, code = lead & 0x0Fu, minimum = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4, code = lead & 0x07u, minimum = 0x10000;
        } else {
            return false;
        }
        // Checked before the continuation bytes are read, so a sequence cut short at the end is
        // never read past.
        if (end - p < length) return false;
        for (int i = 1; i < length; ++i) {
            if ((p[i] & 0xC0) != 0x80) return false;
            code = (code << 6) | (p[i] & 0x3Fu);
        }
        // Refuses overlong forms, surrogates and values past Unicode's end: C0 80 decodes to 0,
        // below its minimum of 0x80.
        if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        p += length;
    }
    return true;
}

std::optional<std::string> env_text(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    std::string_view view(value);
    if (!is_valid_utf8(view)) return std::nullopt;
    return std::string(view);
}

}  // namespace sonmerith::core
