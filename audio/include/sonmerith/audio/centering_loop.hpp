#pragma once

// Guiding the microphone to the middle between the speakers: the same short sweep (the ping)
// plays from the left and then from the right speaker, over and over, and every recording goes
// to the user interface, which has the arrival-time difference worked out.
//
// One recording, S being the ping's length and (separation, total) = centering_offsets(48000,
// S / 48000): silence for 2400 frames, the ping on the left from 2400, the ping on the right
// from 2400 + separation, silence up to total. A 0.3 s ping gives 67200 frames with separation
// 21600.
//
// The loop runs on its own thread as a session until stop_mic_meter(handle): record, deliver,
// pause 0.3 s (checking the stop every 50 ms), again. A recording that fails (device gone,
// channel out of range, input silent) is dropped silently and retried after 0.3 s + 0.3 s, so
// an unplugged interface just delays the next recording. A stop in the middle of a recording
// still delivers that shorter recording, then nothing more.

#include "sonmerith/audio/session.hpp"
#include "sonmerith/core/audio_error.hpp"
#include "sonmerith/core/measurement_records.hpp"

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sonmerith::audio {

// Frames of silence before the left ping.
inline constexpr std::uint32_t kCenteringLeadFrames = 2400;

// Receives each recording, on the loop's thread.
using CenteringSink = std::function<void(const core::CenteringCapture&)>;

struct CenteringRoute {
    std::string input_uid;
    std::string output_uid;
    std::uint16_t input_channel = 0;
    std::uint16_t left = 0;
    std::uint16_t right = 1;
};

// Starts the loop and answers its handle. "decode centering sweep: {}" with the WAV error when
// the sweep is not a WAV file (nothing started, no handle spent).
std::expected<core::PlaybackHandle, core::AudioError> start_centering(CenteringRoute route,
                                                                      std::span<const std::uint8_t> sweep_wav,
                                                                      CenteringSink sink);

// One recording. When `stop` ends it early, the shorter recording is a success all the same.
std::expected<core::CenteringCapture, core::AudioError> run_one_centering(
    const CenteringRoute& route, const std::shared_ptr<const std::vector<float>>& sweep, const std::atomic<bool>& stop);

}  // namespace sonmerith::audio
