#pragma once

// The channel map that routes a stereo stream to two chosen output channels of a device, in
// the form an output unit takes it: one entry per device output channel naming the stream
// channel that feeds it, or -1 for a channel that receives nothing.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace sonmerith::core {

// Channels are 0-based. Fails with "device reports no output channels" or
// "output channel out of range: ch_l={} ch_r={} but device has {} outputs". When both
// channels are the same, that channel carries the stream's second channel.
std::expected<std::vector<std::int32_t>, std::string> output_channel_map(std::uint32_t output_channels,
                                                                         std::uint32_t left, std::uint32_t right);

}  // namespace sonmerith::core
