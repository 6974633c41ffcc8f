#pragma once

// The device queries of the audio check tool: every device exactly as the platform lists it,
// and the system default output's UID. Blocking, nothing cached, any thread but a real-time one.
//
//   list_devices_raw()            → [{"Built-in Output", "builtin.out"}, {"<unnamed>", "usb"},
//                                    {"Mic", "AudioDeviceID:104"}, ...]   in the system's order
//   current_default_output_uid()  → "sonmerith.audio", or nothing

#include "sonmerith/core/audio_error.hpp"

#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace sonmerith::audio {

// One device as the tool lists it.
struct RawDeviceEntry {
    std::string name;  // the name read in the output scope; "<unnamed>" when it cannot be read
    std::string uid;   // device_uid(); "AudioDeviceID:{id}" when it cannot be read

    friend bool operator==(const RawDeviceEntry&, const RawDeviceEntry&) = default;
};

// Every device in the system's order, none left out (inputs, outputs, the virtual device). A
// device list that cannot be read is `Device` "enumerate devices: Unknown({status})" with the
// platform's status in signed decimal — the tool's own wording, not dev_err's.
std::expected<std::vector<RawDeviceEntry>, core::AudioError> list_devices_raw();

// The UID of the system default output device; nothing when the query fails, names no device
// (0), or the device's UID cannot be read. An empty UID is answered as it is.
std::optional<std::string> current_default_output_uid();

}  // namespace sonmerith::audio
