/*
 * Writes a channel map to a unit, reads it back into a zeroed buffer of the same length and
 * succeeds only when the byte count and all entries agree. A refused write, a refused read and a
 * mismatch each give their own error text.
 */
#include "measurement/channel_map_check.hpp"

#include "sonmerith/hal/hal.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <vector>

namespace sonmerith::audio {

std::expected<void, core::AudioError> set_channel_map(hal::UnitId unit, hal::Element element,
                                                      std::span<const std::int32_t> map) {
    if (map.empty()) return std::unexpected(core::AudioError::device("empty channel map"));
    const hal::PropertyAddress address{hal::unit_property::channel_map, hal::scope::output, element};
    const auto bytes = static_cast<std::uint32_t>(map.size_bytes());

    if (const hal::Status s = hal::unit_write_property(unit, address, bytes, map.data()); s != hal::status::ok) {
        return std::unexpected(
            core::AudioError::device(fmt::format("set channel map ({} channels): OSStatus {}", map.size(), s)));
    }

    std::vector<std::int32_t> applied(map.size(), 0);
    // Goes in as the room in `applied` and is compared afterwards as the size the unit reported.
    std::uint32_t size = bytes;
    if (const hal::Status s = hal::unit_read_property(unit, address, size, applied.data()); s != hal::status::ok) {
        return std::unexpected(core::AudioError::device(fmt::format("read back channel map: OSStatus {}", s)));
    }
    // The size counts too: if [-1, 0] is written and only 4 bytes holding -1 come back, the
    // untouched second entry is still 0 and the entries alone would match.
    if (size != bytes || !std::equal(map.begin(), map.end(), applied.begin())) {
        return std::unexpected(
            core::AudioError::device(fmt::format("channel map read-back mismatch: wrote [{}] got [{}] ({} bytes)",
                                                 fmt::join(map, ", "), fmt::join(applied, ", "), size)));
    }
    return {};
}

}  // namespace sonmerith::audio
