#pragma once

#include <string>

namespace sonmerith::engine {

// A 32-bit float in the shortest decimal form that reads back to the same float, written
// without an exponent: 24 → "24", -24.5 → "-24.5", 1e30 → "1000000000000000000000000000000".
// Infinities are "inf" and "-inf", not-a-number is "NaN".
std::string plain_float_text(float x);

}  // namespace sonmerith::engine
