#pragma once

// The measurement commands that need no sidecar: device lists and channel counts, pink noise,
// the channel burst, the microphone meter, the background noise and the one stop for every
// running stream. Each reads its arguments in the task (a channel number that is negative,
// fractional, text or beyond 16 bits, or a side other than "L"/"R", is refused before any
// device opens), then runs the audio layer's operation on the blocking pool.
//
//   list_audio_devices                                 → {"inputs":[…],"outputs":[…]}
//   probe_channel_caps      input_id, output_id        → {"inputs":n,"outputs":n}
//   play_pink_noise         output_id, ch_l, ch_r      → {"handle":n}
//   play_channel_burst      output_id, channel, ch_l, ch_r → null once the 1.5 s have played
//   start_mic_meter         input_id, input_channel, on_event → {"handle":n}; a reading on
//                           on_event every 40 ms until stopped
//   measure_pre_sweep_noise input_id, input_channel, duration_s → {"noise_db":x}; a duration
//                           above 60 s is refused as an invalid argument
//
// The burst and the noise recording are long measurements (long_measurements.hpp). The three
// streams (meter, pink noise, centering loop) are bounded per kind (live_streams.hpp).
//   stop_playback / stop_mic_meter / stop_centering  handle → null; an unknown or stopped
//                           handle: {"kind":"device_not_found","detail":"playback handle N"}

#include "sonmerith/commands/argument_decoder.hpp"
#include "sonmerith/commands/audio_family.hpp"
#include "sonmerith/commands/live_streams.hpp"
#include "sonmerith/core/channel_side.hpp"
#include "sonmerith/core/measurement_records.hpp"
#include "sonmerith/shell/invoke.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace sonmerith::commands {

// The noise recording keeps at most its first 60 s; a longer wait would only hold a thread of
// the long lane while recording nothing. The pages' own noise check listens for 1.5 s.
inline constexpr float kLongestNoiseSeconds = 60.0f;

struct ProbeChannelCapsArgs {
    std::string input_id;
    std::string output_id;
    void decode(ArgumentDecoder& d) { d.required("input_id", input_id).required("output_id", output_id); }
};

struct PinkNoiseArgs {
    std::string output_id;
    std::uint16_t ch_l = 0;
    std::uint16_t ch_r = 0;
    void decode(ArgumentDecoder& d) {
        d.required("output_id", output_id).required("ch_l", ch_l).required("ch_r", ch_r);
    }
};

struct ChannelBurstArgs {
    std::string output_id;
    core::ChannelSide channel = core::ChannelSide::L;
    std::uint16_t ch_l = 0;
    std::uint16_t ch_r = 0;
    void decode(ArgumentDecoder& d) {
        d.required("output_id", output_id).required("channel", channel).required("ch_l", ch_l).required("ch_r", ch_r);
    }
};

// stop_playback, stop_mic_meter, stop_centering.
struct StopArgs {
    std::uint32_t handle = 0;
    void decode(ArgumentDecoder& d) { d.required("handle", handle); }
};

struct MicMeterArgs {
    std::string input_id;
    std::uint16_t input_channel = 0;
    std::optional<shell::PageChannel> on_event;
    void decode(ArgumentDecoder& d) {
        d.required("input_id", input_id).required("input_channel", input_channel).channel("on_event", on_event);
    }
};

struct NoiseArgs {
    std::string input_id;
    std::uint16_t input_channel = 0;
    float duration_s = 0;
    void decode(ArgumentDecoder& d) {
        d.required("input_id", input_id)
            .required("input_channel", input_channel)
            .required("duration_s", duration_s)
            .refuse_unless("duration_s", duration_s <= kLongestNoiseSeconds, "a duration of at most 60 seconds");
    }
};

// The bodies, on the blocking pool.
AudioAnswer run_list_audio_devices(NoArgs);
AudioAnswer run_probe_channel_caps(ProbeChannelCapsArgs args);
AudioAnswer run_play_pink_noise(PinkNoiseArgs args);
AudioAnswer run_play_channel_burst(ChannelBurstArgs args);
AudioAnswer run_stop(StopArgs args);
AudioAnswer run_start_mic_meter(MicMeterArgs args);
AudioAnswer run_measure_pre_sweep_noise(NoiseArgs args);

// A start's answer: the stream's handle, noted among the live streams of its kind, or the error.
AudioAnswer started_stream_answer(StreamKind kind,
                                  const std::expected<core::PlaybackHandle, core::AudioError>& started);

}  // namespace sonmerith::commands
