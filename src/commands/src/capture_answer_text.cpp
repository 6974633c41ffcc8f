#include "sonmerith/commands/capture_answer_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace sonmerith::commands {
namespace {

// As the general writer writes a 32-bit float: its shortest text, ".0" after a whole number.
void append_float(std::string& out, float x) {
    if (!std::isfinite(x)) {
        out += "null";
        return;
    }
    char buffer[32];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, x).ptr;
    out.append(buffer, end);
    if (std::memchr(buffer, '.', static_cast<std::size_t>(end - buffer)) == nullptr &&
        std::memchr(buffer, 'e', static_cast<std::size_t>(end - buffer)) == nullptr) {
        out += ".0";
    }
}

void append_unsigned(std::string& out, std::uint32_t x) {
    char buffer[16];
    out.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, x).ptr);
}

}  // namespace

std::string capture_answer_text(const core::CaptureResult& result) {
    std::string out;
    // Most samples of a recording take a dozen characters or so.
    out.reserve(result.samples.size() * 14 + 256);
    out += R"({"samples":[)";
    bool first = true;
    for (const float sample : result.samples) {
        if (!first) out += ',';
        first = false;
        append_float(out, sample);
    }
    out += R"(],"sr":)";
    append_unsigned(out, result.sr);
    out += R"(,"short_start":)";
    append_unsigned(out, result.short_start);
    out += R"(,"long_l_start":)";
    append_unsigned(out, result.long_l_start);
    out += R"(,"long_r_start":)";
    append_unsigned(out, result.long_r_start);
    out += R"(,"short_duration_s":)";
    append_float(out, result.short_duration_s);
    out += R"(,"long_duration_s":)";
    append_float(out, result.long_duration_s);
    out += R"(,"start_hz":)";
    append_float(out, result.start_hz);
    out += R"(,"end_hz":)";
    append_float(out, result.end_hz);
    out += '}';
    return out;
}

}  // namespace sonmerith::commands
