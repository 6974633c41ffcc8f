#pragma once

// Audio devices as the user interface lists them, and the probe result of the virtual
// output device. Written as JSON with the keys in field order.

#include "sonmerith/core/json_write.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sonmerith::core {

struct AudioDevice {
    std::string id;     // the device's UID ("AudioDeviceID:{n}" when it cannot be read)
    std::string label;  // the device's name
    std::uint16_t channels = 0;  // in the listed direction
    bool suitable = false;       // for measurement
    std::optional<std::string> reason;  // why not suitable; the key is left out when absent

    friend bool operator==(const AudioDevice&, const AudioDevice&) = default;
};

struct DeviceList {
    std::vector<AudioDevice> inputs;
    std::vector<AudioDevice> outputs;

    friend bool operator==(const DeviceList&, const DeviceList&) = default;
};

struct DriverStatus {
    bool installed = false;  // a device with the virtual device's UID exists
    bool healthy = false;    // and it can be used
    std::string detail;      // one line: name and channels, or the reason

    friend bool operator==(const DriverStatus&, const DriverStatus&) = default;
};

JsonValue to_json(const AudioDevice& device);
JsonValue to_json(const DeviceList& list);
JsonValue to_json(const DriverStatus& status);

}  // namespace sonmerith::core
