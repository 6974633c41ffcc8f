/*
 * Builds a table with one entry per device output: 0 at the left index, 1 at the right, −1
 * elsewhere. Four outputs with left 2 and right 3 give −1, −1, 0, 1.
 */
#include "sonmerith/core/channel_map.hpp"

#include <fmt/format.h>

namespace sonmerith::core {

std::expected<std::vector<std::int32_t>, std::string> output_channel_map(std::uint32_t output_channels,
                                                                         std::uint32_t left, std::uint32_t right) {
    if (output_channels == 0) return std::unexpected(std::string("device reports no output channels"));
    if (left >= output_channels || right >= output_channels) {
        return std::unexpected(fmt::format("output channel out of range: ch_l={} ch_r={} but device has {} outputs",
                                           left, right, output_channels));
    }
    std::vector<std::int32_t> map(output_channels, -1);
    map[left] = 0;
    // Written second, so when both indices are equal the slot holds 1.
    map[right] = 1;
    return map;
}

}  // namespace sonmerith::core
