/*
 * Answers the basic questions about audio devices: which exist, what they are called, how they are
 * connected and how many channels they have. device_ids takes the list from the system object,
 * resolve_uid searches such a list by reading each device's UID, and require_device combines the
 * two and turns a miss into an error. The single-device queries report failure as an empty
 * optional, or as 0 for channels. Nothing is cached, so each call asks the platform again.
 */
#include "sonmerith/audio/device_queries.hpp"

#include "devices/device_error.hpp"
#include "sonmerith/core/env.hpp"
#include "sonmerith/core/numbers.hpp"
#include "sonmerith/hal/hal.hpp"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace sonmerith::audio {
namespace {

// A device string property as UTF-8: the platform's direct view when it offers one, else a
// copy into a zeroed buffer as large as the string's longest UTF-8 form (plus the NUL).
std::optional<std::string> read_device_text(hal::ObjectId device, const hal::PropertyAddress& address) {
    const auto string = hal::read_string(device, address);  // releases the reference on every path
    if (!string || string->is_null()) return std::nullopt;

    std::string text;
    // A null direct view is no failure; it just means that the text has to be copied.
    if (const char* direct = string->direct_utf8(); direct != nullptr) {
        text.assign(direct);
    } else {
        const std::size_t capacity = std::size_t{hal::StringRef::max_utf8_size(string->length())} + 1;
        std::vector<char> buffer(capacity, '\0');
        if (!string->copy_utf8(buffer.data(), buffer.size())) return std::nullopt;
        // The buffer is sized for the longest case, so the text ends at the first NUL; assigning
        // the whole buffer would keep the padding.
        text.assign(buffer.data(), ::strnlen(buffer.data(), buffer.size()));
    }
    // Text that is not valid UTF-8 counts as unreadable, so callers use their fallback for it.
    if (!core::is_valid_utf8(text)) return std::nullopt;
    return text;
}

}  // namespace

std::expected<std::vector<hal::ObjectId>, core::AudioError> device_ids() {
    auto ids = hal::read_array<hal::ObjectId>(hal::system_object, {hal::selector::devices});
    if (!ids) return std::unexpected(dev_err("enumerate devices", ids.error()));
    // Moves the vector out; returning *ids as it stands would copy it.
    return std::move(*ids);
}

std::optional<std::string> device_uid(hal::ObjectId device) {
    return read_device_text(device, {hal::selector::uid, hal::scope::global, hal::main_element});
}

std::optional<std::string> device_name(hal::ObjectId device) {
    return read_device_text(device, {hal::selector::name, hal::scope::output, hal::main_element});
}

std::optional<std::uint32_t> device_transport(hal::ObjectId device) {
    auto transport = hal::read_value<std::uint32_t>(device, {hal::selector::transport_type});
    if (!transport) return std::nullopt;
    return *transport;
}

std::optional<hal::ObjectId> resolve_uid(std::span<const hal::ObjectId> devices, std::string_view uid) {
    for (const hal::ObjectId device : devices) {
        // The first match wins. A device without a readable UID equals no text, not even an empty
        // one.
        if (device_uid(device) == uid) return device;
    }
    return std::nullopt;
}

std::expected<hal::ObjectId, core::AudioError> require_device(std::string_view uid) {
    const auto ids = device_ids();
    if (!ids) return std::unexpected(ids.error());
    if (auto device = resolve_uid(*ids, uid)) return *device;
    return std::unexpected(core::AudioError::device_not_found(std::string(uid)));
}

std::uint32_t channel_count(hal::ObjectId device, hal::Scope scope) {
    const hal::PropertyAddress address{hal::selector::stream_configuration, scope, hal::main_element};
    std::uint32_t size = 0;
    // A failed query looks the same as a side without channels.
    if (hal::property_size(device, address, size) != hal::status::ok || size == 0) return 0;
    std::vector<std::byte> bytes(size);  // zeroed: a short answer leaves zeros, not garbage
    if (hal::read_property(device, address, size, bytes.data()) != hal::status::ok) return 0;
    // The read may have lowered size; below one header, the unsigned subtraction further down
    // would wrap to a huge buffer count.
    if (size < sizeof(hal::BufferListHeader)) return 0;

    hal::BufferListHeader header;
    // Copied out because the byte vector does not hold objects of these types to point at.
    std::memcpy(&header, bytes.data(), sizeof header);
    // Only the buffers that are really there, whatever the header claims.
    const std::size_t present = (size - sizeof header) / sizeof(hal::AudioBuffer);
    // A header that claims 4 buffers with bytes for 2 gives 2.
    const std::size_t count = std::min<std::size_t>(header.count, present);
    // Summed in 64 bits so that large per-buffer counts cannot wrap before the result is narrowed.
    std::uint64_t channels = 0;
    for (std::size_t i = 0; i < count; ++i) {
        hal::AudioBuffer buffer;
        std::memcpy(&buffer, bytes.data() + sizeof header + i * sizeof buffer, sizeof buffer);
        channels += buffer.channels;
    }
    return core::saturate_int<std::uint32_t>(channels);
}

}  // namespace sonmerith::audio
