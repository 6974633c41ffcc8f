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

#include "sonmerith/commands/audio_family.hpp"
#include "sonmerith/commands/command_table.hpp"
#include "sonmerith/commands/live_streams.hpp"
#include "sonmerith/core/measurement_records.hpp"

#include <string_view>
#include <vector>

namespace sonmerith::commands {

std::vector<CommandRow> measurement_rows();

// The one stop under another name (stop_centering sits with the centering rows).
CommandRow stop_row(std::string_view name);

// A start's answer: the stream's handle, noted among the live streams of its kind, or the error.
AudioAnswer started_stream_answer(StreamKind kind,
                                  const std::expected<core::PlaybackHandle, core::AudioError>& started);

}  // namespace sonmerith::commands
