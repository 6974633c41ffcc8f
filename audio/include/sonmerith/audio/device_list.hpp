#pragma once

// The device lists offered for measurement, and the two probes built on the same listing.
//
// Each device is listed in the inputs when it has input channels and in the outputs when it
// has output channels, scored by name for each direction on its own (core/suitability.hpp);
// routing and loopback devices, the virtual output device among them, are in neither list.
// Each list holds the suitable devices first, otherwise in the system's order.

#include "sonmerith/core/audio_error.hpp"
#include "sonmerith/core/devices.hpp"
#include "sonmerith/core/measurement_records.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace sonmerith::audio {

// What the listing reads of one device.
struct DeviceFacts {
    std::uint32_t id = 0;               // the platform's object id
    std::optional<std::string> uid;     // nothing when unreadable
    std::optional<std::string> name;    // nothing when unreadable
    std::uint32_t input_channels = 0;   // 0 when unreadable
    std::uint32_t output_channels = 0;  // 0 when unreadable
};

// How a device is named in the lists: its UID, or "AudioDeviceID:{id}" when that cannot be read.
std::string listed_device_id(std::uint32_t id, const std::optional<std::string>& uid);

// The lists from devices given in the system's order (unreadable names as "<unnamed>").
core::DeviceList build_device_list(std::span<const DeviceFacts> devices);

// The lists of the devices present now; `Device` "enumerate devices: …" when the platform's
// device list cannot be read.
std::expected<core::DeviceList, core::AudioError> list_audio_devices();

// Channel counts for the measurement wizard: the input device's input channels (1 when the
// UID is empty, unknown, or the device reports none) and the output device's output channels
// (2 when the UID is empty or unknown, or the device has fewer than 3), at most 65535 each.
// Fails only when the device list cannot be read.
std::expected<core::ChannelCaps, core::AudioError> probe_channel_caps(std::string_view input_uid,
                                                                      std::string_view output_uid);

// Whether the device with this UID (the virtual output device's) is present: its name, " — "
// and its larger channel count followed by " ch"; or the reinstall text; or, when the
// device list cannot be read, "device probe failed: " and the error's diagnostic form.
core::DriverStatus probe_virtual_driver(std::string_view uid);

}  // namespace sonmerith::audio
