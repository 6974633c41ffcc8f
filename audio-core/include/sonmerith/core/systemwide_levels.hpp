#pragma once

// The limits of the system-wide controls. Each value is stored as given and limited where it
// is used; not-a-number gives the control's neutral value.

#include <algorithm>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <utility>

namespace sonmerith::core {

// Correction intensity 1..10, from any integer width or signedness without wrapping: 0 and
// negative values give 1, values above 10 give 10.
template <std::integral Int>
constexpr std::uint32_t clamp_intensity(Int level) {
    if (std::cmp_less(level, 1)) return 1;
    if (std::cmp_greater(level, 10)) return 10;
    return static_cast<std::uint32_t>(level);
}

// Dim amount −60..0 dB; not-a-number gives −20.
constexpr double clamp_dim_amount_db(double db) { return std::isnan(db) ? -20.0 : std::clamp(db, -60.0, 0.0); }

// Output gain −100..+24 dB, as the engine applies it; not-a-number gives 0.
constexpr float clamp_output_gain_db(float db) { return std::isnan(db) ? 0.0f : std::clamp(db, -100.0f, 24.0f); }

// Bypass trim −6..+3 dB; not-a-number gives 0.
constexpr double clamp_bypass_trim_db(double db) { return std::isnan(db) ? 0.0 : std::clamp(db, -6.0, 3.0); }

}  // namespace sonmerith::core
