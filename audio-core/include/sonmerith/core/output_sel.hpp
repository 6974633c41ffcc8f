#pragma once

// Stereo output pairs: the pair chosen for correction (OutputSel), the pairs offered to the
// user (OutputOption) and the pair remembered for a profile (ProfileOutput).

#include "sonmerith/core/devices.hpp"
#include "sonmerith/core/json_read.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sonmerith::core {

// Two 0-based channels of one output device. Equal when all three fields are equal.
struct OutputSel {
    std::string device_uid;
    std::uint32_t ch_l = 0;  // carries the left signal
    std::uint32_t ch_r = 0;  // carries the right signal; need not follow ch_l

    friend bool operator==(const OutputSel&, const OutputSel&) = default;
};

// {"device_uid", "ch_l", "ch_r"}; read from that object (all keys required) or [uid, l, r].
JsonValue to_json(const OutputSel& sel);
JsonStatus read_json(const JsonValue& json, OutputSel& out);
// OutputSel { device_uid: "abc", ch_l: 0, ch_r: 1 }
std::string debug_form(const OutputSel& sel);

struct OutputOption {
    std::string device_uid;
    std::string device_label;  // the device's name
    std::uint32_t ch_l = 0;
    std::uint32_t ch_r = 0;
    std::string pair_label;  // 1-based channel numbers: "1 & 2"
    bool suitable = false;   // the device's suitability

    OutputSel sel() const { return {device_uid, ch_l, ch_r}; }

    friend bool operator==(const OutputOption&, const OutputOption&) = default;
};

JsonValue to_json(const OutputOption& option);

// One option per whole pair of channels (0 & 1, 2 & 3, …) of each device, in order; an odd
// last channel is not offered.
std::vector<OutputOption> expand_output_options(const std::vector<AudioDevice>& devices);

// The output remembered for one profile; any field may be missing.
struct ProfileOutput {
    std::optional<std::string> output_device_uid;
    std::optional<std::uint32_t> output_ch_l;
    std::optional<std::uint32_t> output_ch_r;

    // The pair when all three fields are present.
    std::optional<OutputSel> as_output_sel() const;
    static ProfileOutput from_output_sel(const OutputSel& sel);

    friend bool operator==(const ProfileOutput&, const ProfileOutput&) = default;
};

// Only the present fields are written; when read every key is optional and null is absent.
JsonValue to_json(const ProfileOutput& output);
JsonStatus read_json(const JsonValue& json, ProfileOutput& out);

}  // namespace sonmerith::core
