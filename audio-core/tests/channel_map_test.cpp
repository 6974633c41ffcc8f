/*
 * Pins the table that routes a two-channel stream onto a device: entry i names the stream channel
 * sent to output i, 0 for left, 1 for right, -1 where neither goes.
 */
#include "sonmerith/core/channel_map.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace sonmerith::core {
namespace {

TEST(OutputChannelMap, RoutesTheStereoStreamToTheChosenChannels) {
    using Map = std::vector<std::int32_t>;
    EXPECT_EQ(output_channel_map(2, 0, 1), Map({0, 1}));
    EXPECT_EQ(output_channel_map(4, 2, 3), Map({-1, -1, 0, 1}));
    EXPECT_EQ(output_channel_map(4, 3, 2), Map({-1, -1, 1, 0}));
    EXPECT_EQ(output_channel_map(2, 1, 1), Map({-1, 1}));  // the second entry written wins
    EXPECT_EQ(output_channel_map(1, 0, 0), Map({1}));
}

TEST(OutputChannelMap, RefusesDevicesWithoutTheChannels) {
    // The missing outputs are reported first, although both channels would also be out of range
    // here.
    EXPECT_EQ(output_channel_map(0, 0, 1).error(), "device reports no output channels");
    EXPECT_EQ(output_channel_map(0, 0, 0).error(), "device reports no output channels");
    // Channels count from zero, so 2 is one past the end.
    EXPECT_EQ(output_channel_map(2, 0, 2).error(),
              "output channel out of range: ch_l=0 ch_r=2 but device has 2 outputs");
    EXPECT_EQ(output_channel_map(8, 9, 1).error(),
              "output channel out of range: ch_l=9 ch_r=1 but device has 8 outputs");
}

}  // namespace
}  // namespace sonmerith::core
