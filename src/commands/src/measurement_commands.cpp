#include "sonmerith/commands/measurement_commands.hpp"

#include "sonmerith/audio/channel_burst.hpp"
#include "sonmerith/audio/device_list.hpp"
#include "sonmerith/audio/mic_meter.hpp"
#include "sonmerith/audio/noise_measure.hpp"
#include "sonmerith/audio/pink_noise.hpp"
#include "sonmerith/audio/session.hpp"
#include "sonmerith/commands/audio_family.hpp"
#include "sonmerith/commands/live_streams.hpp"
#include "sonmerith/core/channel_side.hpp"
#include "sonmerith/core/measurement_records.hpp"

#include <cstdint>
#include <string>
#include <utility>

namespace sonmerith::commands {
namespace {

using Prepared = std::expected<AudioBody, std::string>;

// The noise recording keeps at most its first 60 s; a longer wait would only hold a thread of
// the long lane while recording nothing. The pages' own noise check listens for 1.5 s.
constexpr float kLongestNoiseSeconds = 60.0f;

}  // namespace

AudioAnswer started_stream_answer(StreamKind kind,
                                  const std::expected<core::PlaybackHandle, core::AudioError>& started) {
    if (started) note_stream_started(kind, started->handle);
    return audio_answer_of(started);
}

CommandRow stop_row(std::string_view name) {
    return audio_row(name, [](const shell::Invocation& call, const CommandContext&) -> Prepared {
        std::uint32_t handle = 0;
        ArgumentDecoder decoder(call.args);
        decoder.required("handle", handle);
        if (auto bad = bad_argument_text(call, decoder)) return std::unexpected(*bad);
        return AudioBody([handle] {
            note_stream_stopped(handle);
            return audio_answer_of(audio::stop_mic_meter(handle));
        });
    });
}

std::vector<CommandRow> measurement_rows() {
    std::vector<CommandRow> rows;
    rows.push_back(audio_row("list_audio_devices", [](const shell::Invocation&, const CommandContext&) -> Prepared {
        return AudioBody([] { return audio_answer_of(audio::list_audio_devices()); });
    }));
    rows.push_back(
        audio_row("probe_channel_caps", [](const shell::Invocation& call, const CommandContext&) -> Prepared {
            std::string input_id;
            std::string output_id;
            ArgumentDecoder decoder(call.args);
            decoder.required("input_id", input_id).required("output_id", output_id);
            if (auto bad = bad_argument_text(call, decoder)) return std::unexpected(*bad);
            return AudioBody([input_id = std::move(input_id), output_id = std::move(output_id)] {
                return audio_answer_of(audio::probe_channel_caps(input_id, output_id));
            });
        }));
    rows.push_back(audio_row("play_pink_noise", [](const shell::Invocation& call, const CommandContext&) -> Prepared {
        std::string output_id;
        std::uint16_t left = 0;
        std::uint16_t right = 0;
        ArgumentDecoder decoder(call.args);
        decoder.required("output_id", output_id).required("ch_l", left).required("ch_r", right);
        if (auto bad = bad_argument_text(call, decoder)) return std::unexpected(*bad);
        return AudioBody([output_id = std::move(output_id), left, right] {
            return started_stream_answer(StreamKind::PinkNoise, audio::play_pink_noise(output_id, left, right));
        });
    }));
    rows.push_back(audio_row(
        "play_channel_burst",
        [](const shell::Invocation& call, const CommandContext&) -> Prepared {
            std::string output_id;
            core::ChannelSide side = core::ChannelSide::L;
            std::uint16_t left = 0;
            std::uint16_t right = 0;
            ArgumentDecoder decoder(call.args);
            decoder.required("output_id", output_id)
                .required("channel", side)
                .required("ch_l", left)
                .required("ch_r", right);
            if (auto bad = bad_argument_text(call, decoder)) return std::unexpected(*bad);
            return AudioBody([output_id = std::move(output_id), side, left, right] {
                const auto channel = static_cast<std::uint8_t>(core::channel_index(side));
                return audio_answer_of(audio::play_channel_burst(output_id, channel, left, right));
            });
        },
        BodyLength::Long));
    rows.push_back(stop_row("stop_playback"));
    rows.push_back(audio_row("start_mic_meter", [](const shell::Invocation& call, const CommandContext&) -> Prepared {
        std::string input_id;
        std::uint16_t input_channel = 0;
        ArgumentDecoder decoder(call.args);
        decoder.required("input_id", input_id).required("input_channel", input_channel);
        if (auto bad = bad_argument_text(call, decoder)) return std::unexpected(*bad);
        auto channel = shell::channel_argument(call, "on_event");
        if (!channel) return std::unexpected(channel.error());
        return AudioBody([input_id = std::move(input_id), input_channel, channel = std::move(*channel)] {
            // A page that has gone just stops hearing the meter; the meter runs until stopped.
            audio::MeterSink sink = [channel](const core::MeterReading& reading) {
                (void)channel.send(shell::Json(core::to_json(reading)));
            };
            return started_stream_answer(StreamKind::MicMeter,
                                         audio::start_mic_meter(input_id, input_channel, std::move(sink)));
        });
    }));
    rows.push_back(stop_row("stop_mic_meter"));
    rows.push_back(audio_row(
        "measure_pre_sweep_noise",
        [](const shell::Invocation& call, const CommandContext&) -> Prepared {
            std::string input_id;
            std::uint16_t input_channel = 0;
            float seconds = 0;
            ArgumentDecoder decoder(call.args);
            decoder.required("input_id", input_id)
                .required("input_channel", input_channel)
                .required("duration_s", seconds)
                .refuse_unless("duration_s", seconds <= kLongestNoiseSeconds, "a duration of at most 60 seconds");
            if (auto bad = bad_argument_text(call, decoder)) return std::unexpected(*bad);
            return AudioBody([input_id = std::move(input_id), input_channel, seconds] {
                return audio_answer_of(audio::measure_pre_sweep_noise(input_id, input_channel, seconds));
            });
        },
        BodyLength::Long));
    return rows;
}

}  // namespace sonmerith::commands
