#include "sonmerith/http/text.hpp"

namespace sonmerith::http {
namespace {

struct LeadByte {
    std::size_t length;  // 0: the byte cannot start a sequence
    std::uint8_t second_low;
    std::uint8_t second_high;
};

// The well-formed sequences of the Unicode standard (table 3-7): the lead byte fixes the length
// and the range of the second byte; every later byte is 80..BF.
LeadByte lead(std::uint8_t b) {
    if (b < 0x80) return {1, 0, 0};
    if (b >= 0xC2 && b <= 0xDF) return {2, 0x80, 0xBF};
    if (b == 0xE0) return {3, 0xA0, 0xBF};
    if (b == 0xED) return {3, 0x80, 0x9F};  // no surrogates
    if (b >= 0xE1 && b <= 0xEF) return {3, 0x80, 0xBF};
    if (b == 0xF0) return {4, 0x90, 0xBF};
    if (b >= 0xF1 && b <= 0xF3) return {4, 0x80, 0xBF};
    if (b == 0xF4) return {4, 0x80, 0x8F};  // nothing above U+10FFFF
    return {0, 0, 0};
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto b0 = static_cast<std::uint8_t>(bytes[i]);
        const LeadByte first = lead(b0);
        if (first.length == 1) {
            out.push_back(bytes[i++]);
            continue;
        }
        if (first.length == 0) {
            out += "\uFFFD";
            ++i;
            continue;
        }
        // The longest prefix that can still begin a well-formed sequence; a sequence cut short
        // is replaced as one unit (its maximal subpart), and reading resumes at the byte that
        // broke it.
        std::size_t taken = 1;
        while (taken < first.length && i + taken < bytes.size()) {
            const auto b = static_cast<std::uint8_t>(bytes[i + taken]);
            const std::uint8_t low = taken == 1 ? first.second_low : 0x80;
            const std::uint8_t high = taken == 1 ? first.second_high : 0xBF;
            if (b < low || b > high) break;
            ++taken;
        }
        if (taken == first.length) {
            out.append(bytes.substr(i, taken));
        } else {
            out += "\uFFFD";
        }
        i += taken;
    }
    return out;
}

std::string utf8_lossy(std::span<const std::uint8_t> bytes) {
    return utf8_lossy(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace sonmerith::http
