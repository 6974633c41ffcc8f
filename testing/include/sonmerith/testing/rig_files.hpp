#pragma once

// Rig files that tests hand to the running program's audio platform through SONMERITH_SIM_AUDIO.

#include <filesystem>
#include <fstream>
#include <string_view>

namespace sonmerith::testing {

// In the system's order: an output, an input-only microphone, an interface with both; the
// built-in output is the default. An installed plug-in adds "Sonmerith Audio" after them.
inline constexpr std::string_view kThreeDeviceRig = R"({
  "devices": [
    {"uid": "builtin.out", "name": "Built-in Output", "outputs": [2], "rate": 48000},
    {"uid": "builtin.mic", "name": "Built-in Microphone", "inputs": [1], "rate": 48000},
    {"uid": "usb", "name": "USB Audio", "inputs": [2], "outputs": [4], "rate": 48000}
  ],
  "default_output": "builtin.out"
})";

inline void write_rig_file(const std::filesystem::path& path, std::string_view rig = kThreeDeviceRig) {
    std::ofstream(path, std::ios::binary) << rig;
}

}  // namespace sonmerith::testing
