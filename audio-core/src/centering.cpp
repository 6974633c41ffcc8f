/*
 * Turns a sweep length in seconds into two counts at the given sample rate, a lead and a total.
 */
#include "sonmerith/core/centering.hpp"

#include "sonmerith/core/numbers.hpp"

#include <array>
#include <charconv>
#include <cmath>

namespace sonmerith::core {
namespace {

// The double the user meant when writing the float: 0.3f becomes 0.3, not 0.30000001192….
double widen_as_written(float value) {
    std::array<char, 64> text{};
    const auto written = std::to_chars(text.data(), text.data() + text.size(), value);
    double widened = 0.0;
    if (written.ec == std::errc{}) {
        // The shortest decimal text that identifies the float is read back as a double; if either
        // conversion fails, plain widening is used.
        const auto parsed = std::from_chars(text.data(), written.ptr, widened);
        if (parsed.ec == std::errc{} && parsed.ptr == written.ptr) return widened;
    }
    return static_cast<double>(value);
}

}  // namespace

CenteringOffsets centering_offsets(std::uint32_t sample_rate, float sweep_seconds) {
    const double d = widen_as_written(sweep_seconds);
    const double rate = static_cast<double>(sample_rate);
    const double lead = 0.15 + d;
    // Adds up to 0.8 + 2d seconds. The order of the additions affects the last bits, which ceil
    // can turn into one more sample.
    const double total_seconds = (((0.05 + lead) + d) + 0.3) + 0.3;
    return {round_half_away<std::uint32_t>(lead * rate), saturate_cast<std::uint32_t>(std::ceil(total_seconds * rate))};
}

}  // namespace sonmerith::core
