#pragma once

// Number conversions with the system's rounding and saturation rules. Every float→integer
// conversion in the project goes through these: out-of-range values saturate at the target
// type's limits and not-a-number maps to the value the caller names, never to whatever the
// processor happens to produce.

#include <cmath>
#include <concepts>
#include <limits>
#include <type_traits>
#include <utility>

namespace sonmerith::core {

// Truncates toward zero, saturating at Int's range; not-a-number gives `nan_value`.
template <std::integral Int, std::floating_point Float>
constexpr Int saturate_cast(Float x, Int nan_value = 0) noexcept {
    if (std::isnan(x)) return nan_value;
    constexpr auto lo = std::numeric_limits<Int>::min();
    constexpr auto hi = std::numeric_limits<Int>::max();
    // Compare in long double so that the limits of 64-bit types are represented exactly.
    const auto wide = static_cast<long double>(x);
    if (wide <= static_cast<long double>(lo)) return lo;
    if (wide >= static_cast<long double>(hi)) return hi;
    return static_cast<Int>(x);
}

// Integer → integer, saturating at Out's range.
template <std::integral Out, std::integral In>
constexpr Out saturate_int(In x) noexcept {
    if constexpr (std::is_signed_v<In> && !std::is_signed_v<Out>) {
        if (x < 0) return 0;
    }
    if (std::cmp_less(x, std::numeric_limits<Out>::min())) return std::numeric_limits<Out>::min();
    if (std::cmp_greater(x, std::numeric_limits<Out>::max())) return std::numeric_limits<Out>::max();
    return static_cast<Out>(x);
}

// Rounds half away from zero (2.5 → 3, −2.5 → −3), then saturates like saturate_cast.
template <std::integral Int, std::floating_point Float>
constexpr Int round_half_away(Float x, Int nan_value = 0) noexcept {
    if (std::isnan(x)) return nan_value;
    return saturate_cast<Int>(std::round(x), nan_value);
}

}  // namespace sonmerith::core
