/*
 * Lists every device by name and UID, with no scoring, hiding or sorting, and reads the UID of the
 * current default output. list_devices_raw takes the ids from listed_devices and looks up the
 * texts of each; a failure in either enumeration step ends the call with the same form of error.
 */
#include "sonmerith/audio/device_list_raw.hpp"

#include "sonmerith/audio/device_queries.hpp"
#include "sonmerith/hal/hal.hpp"

#include <fmt/format.h>

#include <cstdint>

namespace sonmerith::audio {

namespace {

core::AudioError enumeration_failed(hal::Status status) {
    return core::AudioError::device(fmt::format("enumerate devices: Unknown({})", status));
}

// The system's device list: sized, then read. An empty list is not read at all, so that no
// platform sees a read into a buffer of nothing.
std::expected<std::vector<hal::ObjectId>, core::AudioError> listed_devices() {
    const hal::PropertyAddress address{hal::selector::devices, hal::scope::global, hal::main_element};
    std::uint32_t size = 0;
    if (const hal::Status status = hal::property_size(hal::system_object, address, size); status != hal::status::ok) {
        return std::unexpected(enumeration_failed(status));
    }
    std::vector<hal::ObjectId> ids(size / sizeof(hal::ObjectId));
    if (ids.empty()) return ids;
    // Goes in as the buffer's capacity and comes back as the number of bytes written.
    auto bytes = static_cast<std::uint32_t>(ids.size() * sizeof(hal::ObjectId));
    if (const hal::Status status = hal::read_property(hal::system_object, address, bytes, ids.data());
        status != hal::status::ok) {
        return std::unexpected(enumeration_failed(status));
    }
    // The list can shrink between sizing and reading. With 4-byte ids, 12 bytes sized but 8
    // returned leave 2 ids; without this the third would be a zero that names no device.
    ids.resize(bytes / sizeof(hal::ObjectId));
    return ids;
}

}  // namespace

std::expected<std::vector<RawDeviceEntry>, core::AudioError> list_devices_raw() {
    const auto ids = listed_devices();
    if (!ids) return std::unexpected(ids.error());
    std::vector<RawDeviceEntry> entries;
    entries.reserve(ids->size());
    for (const hal::ObjectId device : *ids) {
        // A device with unreadable texts still gets an entry, so the result has as many entries as
        // there are ids.
        entries.push_back({device_name(device).value_or("<unnamed>"),
                           device_uid(device).value_or(fmt::format("AudioDeviceID:{}", device))});
    }
    return entries;
}

std::optional<std::string> current_default_output_uid() {
    const auto device = hal::read_value<hal::ObjectId>(hal::system_object, {hal::selector::default_output});
    // A failed read, no default device and an unreadable UID all end as an empty result.
    if (!device || *device == hal::no_object) return std::nullopt;
    return device_uid(*device);
}

}  // namespace sonmerith::audio
