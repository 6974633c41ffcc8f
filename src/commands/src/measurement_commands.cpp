/*
 * Carries out the measurement commands by unpacking their arguments, calling the audio layer and
 * turning its result into an answer. Pink noise and the microphone meter also pass through
 * started_stream_answer, which enters their handles in the ledger of live streams, and run_stop
 * takes a handle out again.
 */
#include "sonmerith/commands/measurement_commands.hpp"

#include "sonmerith/audio/channel_burst.hpp"
#include "sonmerith/audio/device_list.hpp"
#include "sonmerith/audio/mic_meter.hpp"
#include "sonmerith/audio/noise_measure.hpp"
#include "sonmerith/audio/pink_noise.hpp"
#include "sonmerith/audio/session.hpp"

#include <utility>

namespace sonmerith::commands {

AudioAnswer started_stream_answer(StreamKind kind,
                                  const std::expected<core::PlaybackHandle, core::AudioError>& started) {
    // A failed start has no handle to note. Noting one more than kLiveStreamsPerKind of a kind
    // stops the oldest of that kind.
    if (started) note_stream_started(kind, started->handle);
    return audio_answer_of(started);
}

AudioAnswer run_list_audio_devices(NoArgs) { return audio_answer_of(audio::list_audio_devices()); }

AudioAnswer run_probe_channel_caps(ProbeChannelCapsArgs args) {
    return audio_answer_of(audio::probe_channel_caps(args.input_id, args.output_id));
}

AudioAnswer run_play_pink_noise(PinkNoiseArgs args) {
    return started_stream_answer(StreamKind::PinkNoise, audio::play_pink_noise(args.output_id, args.ch_l, args.ch_r));
}

AudioAnswer run_play_channel_burst(ChannelBurstArgs args) {
    const auto channel = static_cast<std::uint8_t>(core::channel_index(args.channel));
    // Not entered in the ledger, so a burst never pushes out a running stream.
    return audio_answer_of(audio::play_channel_burst(args.output_id, channel, args.ch_l, args.ch_r));
}

// The one stop for every running stream.
AudioAnswer run_stop(StopArgs args) {
    // Unlisted before the stop, so a stream on its way out no longer counts towards the limit. An
    // unlisted handle changes nothing here.
    note_stream_stopped(args.handle);
    return audio_answer_of(audio::stop_mic_meter(args.handle));
}

// on_event must be set: its channel is moved into the sink.
AudioAnswer run_start_mic_meter(MicMeterArgs args) {
    // A page that has gone just stops hearing the meter; the meter runs until stopped.
    audio::MeterSink sink = [channel = std::move(*args.on_event)](const core::MeterReading& reading) {
        (void)channel.send(shell::Json(core::to_json(reading)));
    };
    return started_stream_answer(StreamKind::MicMeter,
                                 audio::start_mic_meter(args.input_id, args.input_channel, std::move(sink)));
}

AudioAnswer run_measure_pre_sweep_noise(NoiseArgs args) {
    return audio_answer_of(audio::measure_pre_sweep_noise(args.input_id, args.input_channel, args.duration_s));
}

}  // namespace sonmerith::commands
