#pragma once

// Floats as text, always in the shortest form that reads back to the same value of the same
// width: a 32-bit float is printed as a 32-bit float (0.3f → "0.3"), never widened first.

#include <string>

namespace sonmerith::core {

// Shortest round-trip text in whichever of fixed or exponent notation is shorter, as
// std::to_chars chooses it: "0.3", "100", "1e+20". Non-finite values give "inf", "-inf", "nan".
std::string shortest_float_text(double x);
std::string shortest_float_text(float x);

// Shortest round-trip text in plain decimal notation, never with an exponent, whole numbers
// without a fractional part: 0.3f → "0.3", 100.0f → "100", 1e-7f → "0.0000001".
std::string plain_decimal_text(double x);
std::string plain_decimal_text(float x);

}  // namespace sonmerith::core
