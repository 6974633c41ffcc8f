#pragma once

// The measurement commands that play the sidecar's sweeps, and the capture's cancel.
//
//   capture_position  input_id, output_id, input_channel, ch_l, ch_r, long_duration_s,
//                     start_hz, end_hz, on_progress
//       downloads the long sweep, then a 0.3 s short one over the same band, then plays both
//       while recording; progress on on_progress every 50 ms; answers the recording with its
//       plan ({"samples":[…],"sr":48000,"short_start":14400,"long_l_start":62400,…}).
//   cancel_capture    → null at once; the capture started last ends with {"kind":"cancelled"}
//   start_centering   input_id, output_id, input_channel, ch_l, ch_r, on_capture
//       downloads a 0.3 s sweep 100–22000 Hz and pings until stop_centering; each recording
//       goes to on_capture; answers {"handle":n}.
//   stop_centering    handle → null
//
// The sidecar is contacted only once it has passed its health check (EngineReady): before
// that, any local program listening on the starting port could have the speakers play its
// audio. Until then both commands answer at once {"kind":"device","detail":"fetch sweep
// ({address}): the engine has not passed its health check yet"}, send no request and open no
// device. A failed download fails the command before any device opens.
//
// Both starts are long measurements (long_measurements.hpp); centering loops are bounded like
// the other streams (live_streams.hpp).

#include "sonmerith/commands/command_table.hpp"
#include "sonmerith/core/audio_error.hpp"

#include <string_view>
#include <vector>

namespace sonmerith::commands {

std::vector<CommandRow> capture_rows();

// The answer before the sidecar has proved itself; `url` is the full sweep address.
core::AudioError engine_not_ready_error(std::string_view url);

}  // namespace sonmerith::commands
