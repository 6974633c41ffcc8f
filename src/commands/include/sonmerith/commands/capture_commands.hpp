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

#include "sonmerith/commands/argument_decoder.hpp"
#include "sonmerith/commands/audio_family.hpp"
#include "sonmerith/commands/command_table.hpp"
#include "sonmerith/core/audio_error.hpp"
#include "sonmerith/shell/invoke.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sonmerith::commands {

struct CaptureArgs {
    std::string input_id;
    std::string output_id;
    std::uint16_t input_channel = 0;
    std::uint16_t ch_l = 0;
    std::uint16_t ch_r = 0;
    float long_duration_s = 0;
    float start_hz = 0;
    float end_hz = 0;
    std::optional<shell::PageChannel> on_progress;
    void decode(ArgumentDecoder& d) {
        d.required("input_id", input_id)
            .required("output_id", output_id)
            .required("input_channel", input_channel)
            .required("ch_l", ch_l)
            .required("ch_r", ch_r)
            .required("long_duration_s", long_duration_s)
            .required("start_hz", start_hz)
            .required("end_hz", end_hz)
            .channel("on_progress", on_progress);
    }
};

struct CenteringArgs {
    std::string input_id;
    std::string output_id;
    std::uint16_t input_channel = 0;
    std::uint16_t ch_l = 0;
    std::uint16_t ch_r = 0;
    std::optional<shell::PageChannel> on_capture;
    void decode(ArgumentDecoder& d) {
        d.required("input_id", input_id)
            .required("output_id", output_id)
            .required("input_channel", input_channel)
            .required("ch_l", ch_l)
            .required("ch_r", ch_r)
            .channel("on_capture", on_capture);
    }
};

// In the command's task: the sidecar's state read, the cancel slot taken over (capture); the
// body handed back runs on the blocking pool.
AudioBody prepare_capture(const CommandContext& context, CaptureArgs args);
AudioBody prepare_centering(const CommandContext& context, CenteringArgs args);

// cancel_capture: ends the capture started last; answers null.
shell::Json cancel_capture_now(const CommandContext& context);

// The answer before the sidecar has proved itself; `url` is the full sweep address.
core::AudioError engine_not_ready_error(std::string_view url);

}  // namespace sonmerith::commands
