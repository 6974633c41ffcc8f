#include "sonmerith/core/float_text.hpp"

#include <array>
#include <charconv>
#include <string>

namespace sonmerith::core {
namespace {

// Large enough for the longest fixed-notation double (about 330 digits) and its sign.
using FloatBuffer = std::array<char, 400>;

template <typename Float>
std::string format(Float x, std::chars_format style, bool shortest_of_both) {
    FloatBuffer buffer;
    const auto result = shortest_of_both ? std::to_chars(buffer.data(), buffer.data() + buffer.size(), x)
                                         : std::to_chars(buffer.data(), buffer.data() + buffer.size(), x, style);
    return std::string(buffer.data(), result.ptr);
}

// The shortest significant digits (from the scientific form, which std::to_chars keeps
// shortest) laid out without an exponent. The fixed form of std::to_chars would print the
// exact binary value of large numbers (1e30f as 1000000015047466219876688855040), which is
// longer than needed to read back.
template <typename Float>
std::string plain_decimal(Float x) {
    const std::string scientific = format(x, std::chars_format::scientific, false);
    const auto e = scientific.find('e');
    if (e == std::string::npos) return scientific;  // inf, nan
    std::string sign;
    std::string mantissa = scientific.substr(0, e);
    if (mantissa.front() == '-') {
        sign = "-";
        mantissa.erase(0, 1);
    }
    const int exponent = std::stoi(scientific.substr(e + 1));
    std::string digits;
    for (char c : mantissa) {
        if (c != '.') digits += c;
    }
    // digits d0 d1 d2 ... stand for d0.d1d2... × 10^exponent.
    const int point = exponent + 1;  // digits before the decimal point
    std::string text;
    if (point <= 0) {
        text = "0." + std::string(static_cast<size_t>(-point), '0') + digits;
    } else if (static_cast<size_t>(point) >= digits.size()) {
        text = digits + std::string(static_cast<size_t>(point) - digits.size(), '0');
    } else {
        text = digits.substr(0, static_cast<size_t>(point)) + "." + digits.substr(static_cast<size_t>(point));
    }
    return sign + text;
}

}  // namespace

std::string shortest_float_text(double x) { return format(x, std::chars_format::general, true); }
std::string shortest_float_text(float x) { return format(x, std::chars_format::general, true); }
std::string plain_decimal_text(double x) { return plain_decimal(x); }
std::string plain_decimal_text(float x) { return plain_decimal(x); }

}  // namespace sonmerith::core
