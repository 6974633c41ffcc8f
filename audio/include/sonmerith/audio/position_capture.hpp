#pragma once

// The measurement of one microphone position: a short sweep on the left speaker, then the long
// sweep on the left and the same long sweep on the right, recorded from the measurement
// microphone throughout, with progress reports while it runs.
//
// Timeline in frames at 48000 Hz, L being the long sweep's length:
//
//   preroll  0             .. 14400          silence
//   short    14400         .. 62400          short sweep (left) from 14400, then silence
//   longL    62400         .. long_r_start   long sweep (left) from 62400, then silence
//   longR    long_r_start  .. + L            long sweep (right)
//   tail     + L           .. total          0.9 s of silence
//
// with long_r_start = L + 86400 for every length that occurs (the right sweep starts 0.5 s
// after the left one ends) and total = long_r_start + L + 43200. For a 6 s long sweep:
// long_r_start 374400, total 705600 frames (14.7 s).

#include "sonmerith/core/audio_error.hpp"
#include "sonmerith/core/measurement_records.hpp"

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string_view>

namespace sonmerith::audio {

inline constexpr std::uint32_t kShortSweepStart = 14400;
inline constexpr std::uint32_t kLongLeftStart = 62400;
inline constexpr std::uint32_t kCaptureTailFrames = 43200;

struct CaptureTimeline {
    std::uint64_t long_frames = 0;
    std::uint32_t long_r_start = 0;  // round((L / 48000 + 1.8) × 48000), at most 4294967295
    std::uint64_t total = 0;

    // The phase the played stream is in at render position `position`.
    core::CapturePhase phase_at(std::uint64_t position) const;
};

CaptureTimeline capture_timeline(std::uint64_t long_frames);

// Receives each progress report, on the capturing thread.
using CaptureProgressSink = std::function<void(const core::CaptureProgress&)>;

struct CaptureRequest {
    std::string_view input_uid;
    std::string_view output_uid;
    std::uint16_t input_channel = 0;
    float start_hz = 0;  // copied into the result only
    float end_hz = 0;
    std::uint16_t left = 0;
    std::uint16_t right = 1;
    std::span<const std::uint8_t> long_sweep_wav;   // 48000 Hz material; the first channel plays
    std::span<const std::uint8_t> short_sweep_wav;
};

// Plays the timeline on the output pair while recording the input channel; reports progress
// right after the start and then about every 50 ms. Errors: "decode long sweep: {}" /
// "decode short sweep: {}" with the WAV error (no device touched); those of run_duplex;
// `Cancelled` once `cancel` is seen set, within about 50 ms, also when the recording had just
// completed.
std::expected<core::CaptureResult, core::AudioError> capture_position(const CaptureRequest& request,
                                                                      const std::atomic<bool>& cancel,
                                                                      const CaptureProgressSink& progress);

}  // namespace sonmerith::audio
