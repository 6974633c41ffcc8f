/*
 * Writes a float as plain decimal text without an exponent, using the fewest digits that read back
 * as the same value.
 */
#include "float_text.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace sonmerith::engine {

std::string plain_float_text(float x) {
    if (std::isnan(x)) return "NaN";
    if (std::isinf(x)) return x < 0 ? "-inf" : "inf";

    // The shortest round-trip digits come from the scientific form ("-2.45e+01"); they are
    // then placed around the decimal point by the exponent.
    std::array<char, 64> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), x,
                                      std::chars_format::scientific);
    const std::string scientific(buffer.data(), result.ptr);

    std::string out;
    std::size_t pos = 0;
    if (scientific[pos] == '-') {
        out.push_back('-');
        ++pos;
    }
    const std::size_t e = scientific.find('e');
    std::string digits;
    for (std::size_t i = pos; i < e; ++i) {
        if (scientific[i] != '.') digits.push_back(scientific[i]);
    }
    // atoi accepts the explicit sign, so "+01" gives 1 and "-03" gives -3.
    const int exponent = std::atoi(scientific.c_str() + e + 1);
    const int point = exponent + 1;  // digits before the decimal point

    // Negative zero keeps the sign already written and comes out as "-0".
    if (digits == "0") {
        out += "0";
    } else if (point <= 0) {
        out += "0.";
        // For 1.23e-03 the point is -2, so two zeros go before "123", giving 0.00123.
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else if (static_cast<std::size_t>(point) >= digits.size()) {
        out += digits;
        // 1e+10 has one digit and a point of 11, so ten zeros follow.
        out.append(static_cast<std::size_t>(point) - digits.size(), '0');
    } else {
        // For 2.45e+01 the point is 2, which splits "245" into 24.5.
        out += digits.substr(0, static_cast<std::size_t>(point));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(point));
    }
    return out;
}

}  // namespace sonmerith::engine
