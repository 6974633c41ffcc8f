#pragma once

// A rig: the devices a simulated system starts with.
//
// JSON form (every key but "uid" optional):
//   {
//     "devices": [
//       { "uid": "usb.audio", "name": "USB Audio",
//         "inputs": [2], "outputs": [4],          channels per buffer
//         "rate": 48000, "rates": [44100, 48000], or ranges as [[min, max], ...]
//         "transport": "usb",                     built_in | usb | bluetooth | virtual | aggregate
//         "frames": 512,                          or [512, 256, ...] for a sequence,
//                                                 or {"base": 512, "jitter": 64, "seed": 7}
//         "ppm": 0, "alive": true, "loopback": false, "loopback_delay": 0,
//         "input_signals": [ {"sine": 1000, "level": 0.5}, {"constant": 0.1},
//                            "silence", "nothing" ]     by input channel
//       } ],
//     "default_output": "usb.audio"
//   }

#include "sonmerith/hal/sim/device_description.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sonmerith::hal::sim {

struct Rig {
    std::vector<DeviceDescription> devices;
    std::optional<std::string> default_output_uid;  // else the first device with outputs
};

// Built-in output (2 out), built-in microphone (1 in), a USB interface "USB Audio" (2 in,
// 4 out) and a loopback driver "BlackHole 2ch" (2 in, 2 out, virtual). Default output: the
// built-in output.
Rig builtin_rig();

// The error text names what is wrong ("devices[1].rate: not a number").
std::expected<Rig, std::string> parse_rig(std::string_view json);
std::expected<Rig, std::string> load_rig(const std::filesystem::path& path);

}  // namespace sonmerith::hal::sim
