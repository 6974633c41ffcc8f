#pragma once

// Which channel of a stereo pair a channel burst plays on. Only read, never written: "L" or
// "R" (one upper-case letter), or {"L": null} / {"R": null}.

#include "sonmerith/core/json_read.hpp"

namespace sonmerith::core {

enum class ChannelSide { L, R };

// 0 for L (the pair's first channel), 1 for R.
constexpr unsigned channel_index(ChannelSide side) { return side == ChannelSide::L ? 0 : 1; }

JsonStatus read_json(const JsonValue& json, ChannelSide& out);

}  // namespace sonmerith::core
