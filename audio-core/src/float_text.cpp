#include "sonmerith/core/float_text.hpp"

#include <array>
#include <charconv>

namespace sonmerith::core {
namespace {

// Large enough for the longest fixed-notation double (about 330 digits) and its sign.
using FloatBuffer = std::array<char, 400>;

template <typename Float>
std::string format(Float x, std::chars_format style, bool shortest_of_both) {
    FloatBuffer buffer;
    const auto result = shortest_of_both
                            ? std::to_chars(buffer.data(), buffer.data() + buffer.size(), x)
                            : std::to_chars(buffer.data(), buffer.data() + buffer.size(), x, style);
    return std::string(buffer.data(), result.ptr);
}

}  // namespace

std::string shortest_float_text(double x) { return format(x, std::chars_format::general, true); }
std::string shortest_float_text(float x) { return format(x, std::chars_format::general, true); }
std::string plain_decimal_text(double x) { return format(x, std::chars_format::fixed, false); }
std::string plain_decimal_text(float x) { return format(x, std::chars_format::fixed, false); }

}  // namespace sonmerith::core
