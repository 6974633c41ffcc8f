#include "sonmerith/commands/capture_answer_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace sonmerith::commands {
namespace {

// The longest text a sample takes: "-1.17549435e-38" and a comma. Whole numbers take ".0" more
// but are never that long.
constexpr std::size_t kMostPerSample = 16;
constexpr std::size_t kMostForTheRest = 512;  // keys, counts and the four floats after the samples

char* put(char* out, std::string_view text) {
    std::memcpy(out, text.data(), text.size());
    return out + text.size();
}

// As the general writer writes a 32-bit float: its shortest text, ".0" after a whole number.
char* put_float(char* out, float x) {
    if (!std::isfinite(x)) return put(out, "null");
    char* end = std::to_chars(out, out + 32, x).ptr;
    const auto length = static_cast<std::size_t>(end - out);
    if (std::memchr(out, '.', length) == nullptr && std::memchr(out, 'e', length) == nullptr) end = put(end, ".0");
    return end;
}

char* put_unsigned(char* out, std::uint32_t x) { return std::to_chars(out, out + 16, x).ptr; }

}  // namespace

std::string capture_answer_text(const core::CaptureResult& result) {
    // The text is written into a buffer this thread keeps from one answer to the next and then
    // copied out at its exact size. A fresh buffer for every answer would be mapped anew each
    // time (an answer of a 25 s capture is some 30 MB), and filling it page by page costs more
    // than writing the numbers; the exact-size copy, below the allocator's mapping threshold,
    // comes back from memory the previous answer gave up.
    thread_local std::vector<char> buffer;
    const std::size_t most = result.samples.size() * kMostPerSample + kMostForTheRest;
    if (buffer.size() < most) {
        buffer.clear();
        buffer.shrink_to_fit();
        buffer.resize(most);
    }
    char* out = buffer.data();
    out = put(out, R"({"samples":[)");
    bool first = true;
    for (const float sample : result.samples) {
        if (!first) *out++ = ',';
        first = false;
        out = put_float(out, sample);
    }
    out = put(out, R"(],"sr":)");
    out = put_unsigned(out, result.sr);
    out = put(out, R"(,"short_start":)");
    out = put_unsigned(out, result.short_start);
    out = put(out, R"(,"long_l_start":)");
    out = put_unsigned(out, result.long_l_start);
    out = put(out, R"(,"long_r_start":)");
    out = put_unsigned(out, result.long_r_start);
    out = put(out, R"(,"short_duration_s":)");
    out = put_float(out, result.short_duration_s);
    out = put(out, R"(,"long_duration_s":)");
    out = put_float(out, result.long_duration_s);
    out = put(out, R"(,"start_hz":)");
    out = put_float(out, result.start_hz);
    out = put(out, R"(,"end_hz":)");
    out = put_float(out, result.end_hz);
    *out++ = '}';
    return std::string(buffer.data(), out);
}

}  // namespace sonmerith::commands
