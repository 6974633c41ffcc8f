#pragma once

// What the measurement operations hand to the user interface, each sent as one JSON object
// with its fields as keys in this order. Channel and frame numbers are 0-based; 32-bit floats
// are written with their own shortest text, and a level that is not finite as null.

#include "sonmerith/core/json_write.hpp"

#include <cstdint>
#include <vector>

namespace sonmerith::core {

struct ChannelCaps {
    std::uint16_t inputs = 0;   // of the chosen input device
    std::uint16_t outputs = 0;  // of the chosen output device
    friend bool operator==(const ChannelCaps&, const ChannelCaps&) = default;
};

// The number of a running pink-noise, meter or centering stream; counts up from 1.
struct PlaybackHandle {
    std::uint32_t handle = 0;
    friend bool operator==(const PlaybackHandle&, const PlaybackHandle&) = default;
};

struct NoiseResult {
    float noise_db = 0;  // background level before a sweep
    friend bool operator==(const NoiseResult&, const NoiseResult&) = default;
};

struct CaptureResult {
    std::vector<float> samples;  // the mono recording
    std::uint32_t sr = 0;
    std::uint32_t short_start = 0;   // frames at which each sweep begins in the recording
    std::uint32_t long_l_start = 0;
    std::uint32_t long_r_start = 0;
    float short_duration_s = 0;
    float long_duration_s = 0;
    float start_hz = 0;
    float end_hz = 0;
    friend bool operator==(const CaptureResult&, const CaptureResult&) = default;
};

struct MeterReading {
    float rms_db = 0;  // of the last meter period
    float peak_db = 0;
    bool signal_detected = false;
    // How many input samples the period held. A period with none heard nothing at all (the
    // device delivered late or not at all): its -120 levels are no measurement of the room.
    std::uint32_t sample_count = 0;
    friend bool operator==(const MeterReading&, const MeterReading&) = default;
};

// Written as "preroll", "short", "longL", "longR", "tail" (capitals kept).
enum class CapturePhase { Preroll, Short, LongL, LongR, Tail };

struct CaptureProgress {
    CapturePhase phase = CapturePhase::Preroll;
    float elapsed_s = 0;  // captured so far
    float total_s = 0;    // planned
    friend bool operator==(const CaptureProgress&, const CaptureProgress&) = default;
};

struct CenteringCapture {
    std::vector<float> capture;  // the recording of one centering ping
    std::uint32_t separation_samples = 0;  // between the left and the right ping
    std::uint32_t sr = 0;
    friend bool operator==(const CenteringCapture&, const CenteringCapture&) = default;
};

JsonValue to_json(const ChannelCaps& caps);
JsonValue to_json(const PlaybackHandle& handle);
JsonValue to_json(const NoiseResult& result);
JsonValue to_json(const CaptureResult& result);
JsonValue to_json(const MeterReading& reading);
JsonValue to_json(CapturePhase phase);
JsonValue to_json(const CaptureProgress& progress);
JsonValue to_json(const CenteringCapture& capture);

}  // namespace sonmerith::core
