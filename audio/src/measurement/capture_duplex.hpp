#pragma once

// The duplex engine under the position capture and the centering loop: plays sweep segments
// placed on a timeline on an output pair while recording one input channel, until the
// recording is complete, the stop flag is set or the input stops delivering.
//
// Positions are positions in the played stream; the recording begins whenever the input unit
// delivers its first frames, and no attempt is made to align the two.

#include "sonmerith/core/audio_error.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

namespace sonmerith::audio {

// One sweep on the timeline: `samples` play on stream channel `channel` (0 left, 1 right) from
// frame `start`.
struct Segment {
    std::shared_ptr<const std::vector<float>> samples;
    std::uint64_t start = 0;
    std::uint8_t channel = 0;
};

// Segments play at this fixed level (about −25.5 dB).
inline constexpr float kSweepPlaybackGain = 0.053f;
// Render requests above this many frames get silence beyond it instead of a larger buffer.
inline constexpr std::uint32_t kRenderScratchFrames = 16384;

struct DuplexOutput {
    std::string_view uid;
    std::uint16_t left = 0;
    std::uint16_t right = 1;
};

struct DuplexInput {
    std::string_view uid;
    std::uint16_t channel = 0;
};

// Called on the running thread right after the start and then about every 50 ms with the
// render position (frames played so far) and the time since the start.
using DuplexTick = std::function<void(std::uint64_t render_position, std::chrono::nanoseconds elapsed)>;

// Records `total_frames` frames (fewer when `stop` ends the run early) while playing the
// segments. Errors: those of opening the units; "initialize input unit", "set capture input
// callback", "initialize output unit", "set capture render callback", "start input unit",
// "start output unit"; and, when the input does not deliver `total_frames` within
// total / 48000 + 5 s, "the audio device stopped delivering frames ({n} of {total} captured)
// — check your interface and retake". Both devices are left at 48000 Hz; both units are
// disposed of before the call returns.
std::expected<std::vector<float>, core::AudioError> run_duplex(const DuplexInput& input, const DuplexOutput& output,
                                                               std::vector<Segment> segments,
                                                               std::uint64_t total_frames,
                                                               const std::atomic<bool>& stop, const DuplexTick& tick);

}  // namespace sonmerith::audio
