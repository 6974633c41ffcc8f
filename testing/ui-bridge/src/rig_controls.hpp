#pragma once

// The bridge's rig controls: what a test does to the simulated audio system around the
// program, as one JSON object each → {"ok": true, …} or {"ok": false, "error": text}.
//
//   tone {frequency, seconds, amplitude}   a test player plays a sine (both channels, 48 kHz)
//                                          to whatever the default output is; stop_tone ends it
//   unplug {uid}                           the device disappears
//   outside_rate {uid, rate}               another program changes the device's rate
//   outside_default {uid}                  the user picks another default output
//   running {uid}                          → {"running"}: the device has running clients
//   output_rms {uid, channel, frames}      → {"rms"} over the last `frames` frames (4800 when
//                                          left out) the device played on that channel
//   set_input {uid, channel, generator}    what an input channel delivers from now on;
//       generator {"kind": "sine", "frequency", "amplitude", "phase"} · {"kind": "noise",
//       "amplitude"} (white, uniform in ±amplitude) · {"kind": "constant", "amplitude"} ·
//       {"kind": "silence"} · {"kind": "nothing"} (the channel delivers nothing)
//   add_acoustic_path {from, output_channel, to, input_channel, delay_frames, gain}
//                                          → {"path_id"}: what `to` hears of `from` (uids;
//                                          delay 0 and gain 1 when left out)
//   remove_acoustic_path {path_id}
//
// Devices are named by uid and must be listed and alive; channels must exist on the device.

#include "sonmerith/hal/sim/system.hpp"
#include "sonmerith/shell/json.hpp"

namespace sonmerith::uibridge {

shell::Json rig_action(hal::sim::System& system, const shell::Json& body);

}  // namespace sonmerith::uibridge
