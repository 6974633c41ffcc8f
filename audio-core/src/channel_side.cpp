#include "sonmerith/core/channel_side.hpp"

#include <array>

namespace sonmerith::core {

JsonStatus read_json(const JsonValue& json, ChannelSide& out) {
    static constexpr std::array<std::string_view, 2> names{"L", "R"};
    const auto index = read_unit_variant(json, names);
    if (!index) return std::unexpected(index.error());
    out = *index == 0 ? ChannelSide::L : ChannelSide::R;
    return {};
}

}  // namespace sonmerith::core
