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
//                            {"noise": 0.1}, "silence", "nothing" ]   by input channel
//       } ],
//     "acoustic_paths": [                              what a microphone hears of a speaker
//       { "from": "usb.audio", "output_channel": 0,
//         "to": "usb.audio", "input_channel": 1,
//         "delay_frames": 240, "gain": 0.5 } ],       delay 0 and gain 1 when left out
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

// An acoustic path between two of the rig's devices, named by UID.
struct RigAcousticPath {
    std::string from_uid;
    std::uint32_t output_channel = 0;
    std::string to_uid;
    std::uint32_t input_channel = 0;
    std::uint32_t delay_frames = 0;
    float gain = 1.0f;
    friend bool operator==(const RigAcousticPath&, const RigAcousticPath&) = default;
};

struct Rig {
    std::vector<DeviceDescription> devices;
    std::vector<RigAcousticPath> acoustic_paths;  // added once the devices exist
    std::optional<std::string> default_output_uid;  // else the first device with outputs
};

// Built-in output (2 out), built-in microphone (1 in), a USB interface "USB Audio" (2 in,
// 4 out) and a loopback driver "BlackHole 2ch" (2 in, 2 out, virtual). Default output: the
// built-in output. The room is small: both built-in speakers reach the built-in microphone
// (left 96 frames, right 144 frames away, gain 0.25 each) and the USB interface's first two
// outputs reach its first input the same way, so a running program can measure on either.
Rig builtin_rig();
// The hiss of the built-in rig's room in a running program (SystemOptions::room_noise_dbfs).
inline constexpr double builtin_room_noise_dbfs = -80.0;

// Why a rig was not read. The text names what is wrong, and in which file when it came from
// one: "rig.json: devices[1].rate: not a positive number".
class RigError {
public:
    enum class Kind { Unreadable, NotJson, NotAnObject, BadField };

    static RigError unreadable(const std::filesystem::path& file);
    static RigError not_json() { return RigError(Kind::NotJson, {}, {}); }
    static RigError not_an_object() { return RigError(Kind::NotAnObject, {}, {}); }
    // `field` names the value ("devices[1].rate"), `what` says what it should be.
    static RigError bad_field(std::string field, std::string what) {
        return RigError(Kind::BadField, std::move(field), std::move(what));
    }
    // The same error, read from `file`.
    RigError in_file(const std::filesystem::path& file) const;

    Kind kind() const { return kind_; }
    const std::string& field() const { return field_; }
    const std::string& what() const { return what_; }
    const std::optional<std::string>& file() const { return file_; }

    friend bool operator==(const RigError&, const RigError&) = default;

private:
    RigError(Kind kind, std::string field, std::string what)
        : kind_(kind), field_(std::move(field)), what_(std::move(what)) {}

    Kind kind_;
    std::string field_;
    std::string what_;
    std::optional<std::string> file_;
};

// "cannot open {file}", or "[{file}: ]" followed by "not valid JSON", "not a JSON object" or
// "{field}: {what}".
std::string display(const RigError& error);

std::expected<Rig, RigError> parse_rig(std::string_view json);
std::expected<Rig, RigError> load_rig(const std::filesystem::path& path);

}  // namespace sonmerith::hal::sim
