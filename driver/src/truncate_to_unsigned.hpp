#pragma once

// Frame positions and host times are computed as 64-bit floats and used as unsigned integers.
// The conversion truncates toward zero and saturates, and not-a-number is 0, so no input can
// make it undefined.

#include <cmath>
#include <cstdint>
#include <limits>

namespace sonmerith::driver {

// Real-time safe.
inline std::uint64_t TruncateToUnsigned(double position) {
    if (std::isnan(position) || position <= 0.0) return 0;
    if (position >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(position);
}

}  // namespace sonmerith::driver
