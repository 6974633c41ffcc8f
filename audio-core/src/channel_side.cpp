/*
 * Reads a channel side from JSON, accepting the names "L" and "R".
 */
#include "sonmerith/core/channel_side.hpp"

#include <array>

namespace sonmerith::core {

JsonStatus read_json(const JsonValue& json, ChannelSide& out) {
    static constexpr std::array<std::string_view, 2> names{"L", "R"};
    return read_unit_variant(json, names, out);
}

}  // namespace sonmerith::core
