#include "sonmerith/commands/capture_commands.hpp"

#include "sonmerith/audio/centering_loop.hpp"
#include "sonmerith/audio/position_capture.hpp"
#include "sonmerith/commands/app_state.hpp"
#include "sonmerith/commands/audio_family.hpp"
#include "sonmerith/commands/capture_answer_text.hpp"
#include "sonmerith/commands/capture_cancel_slot.hpp"
#include "sonmerith/commands/measurement_commands.hpp"
#include "sonmerith/commands/sweep_download.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <utility>

namespace sonmerith::commands {
namespace {

using Prepared = std::expected<AudioBody, std::string>;

// The short sweep of a capture and the centering ping are always this long.
constexpr float kShortSweepSeconds = 0.3f;
constexpr float kCenteringStartHz = 100;
constexpr float kCenteringEndHz = 22000;

// The sidecar's address as the call found it, and whether the sidecar has proved itself.
struct Sidecar {
    std::string base;
    bool ready = false;
};

Sidecar sidecar_of(const CommandContext& context) {
    const auto url = context.state.get<EngineUrl>();
    const auto ready = context.state.get<EngineReady>();
    return {url != nullptr ? url->url() : std::string(kStartingEngineUrl), ready != nullptr && ready->ready.load()};
}

AudioBody refuse_not_ready(std::string url) {
    return [url = std::move(url)]() -> AudioAnswer { return std::unexpected(engine_not_ready_error(url)); };
}

struct CaptureArgs {
    std::string input_id;
    std::string output_id;
    std::uint16_t input_channel = 0;
    std::uint16_t left = 0;
    std::uint16_t right = 0;
    float long_duration_s = 0;
    float start_hz = 0;
    float end_hz = 0;
};

Prepared prepare_capture(const shell::Invocation& call, const CommandContext& context) {
    CaptureArgs args;
    ArgumentDecoder decoder(call.args);
    decoder.required("input_id", args.input_id)
        .required("output_id", args.output_id)
        .required("input_channel", args.input_channel)
        .required("ch_l", args.left)
        .required("ch_r", args.right)
        .required("long_duration_s", args.long_duration_s)
        .required("start_hz", args.start_hz)
        .required("end_hz", args.end_hz);
    if (auto bad = bad_argument_text(call, decoder)) return std::unexpected(*bad);
    auto channel = shell::channel_argument(call, "on_progress");
    if (!channel) return std::unexpected(channel.error());

    const Sidecar sidecar = sidecar_of(context);
    std::string long_url = sweep_url(sidecar.base, args.long_duration_s, args.start_hz, args.end_hz);
    if (!sidecar.ready) return refuse_not_ready(std::move(long_url));
    std::string short_url = sweep_url(sidecar.base, kShortSweepSeconds, args.start_hz, args.end_hz);

    // From here on a cancel reaches this capture, and no longer the one before it.
    CaptureCancelFlag cancel = capture_cancel_slot().begin_capture();
    return AudioBody([args = std::move(args), long_url = std::move(long_url), short_url = std::move(short_url),
                      cancel = std::move(cancel), channel = std::move(*channel)]() -> AudioAnswer {
        auto long_sweep = fetch_sweep(long_url);
        if (!long_sweep) return std::unexpected(long_sweep.error());
        auto short_sweep = fetch_sweep(short_url);
        if (!short_sweep) return std::unexpected(short_sweep.error());
        audio::CaptureRequest request;
        request.input_uid = args.input_id;
        request.output_uid = args.output_id;
        request.input_channel = args.input_channel;
        request.start_hz = args.start_hz;
        request.end_hz = args.end_hz;
        request.left = args.left;
        request.right = args.right;
        request.long_sweep_wav = *long_sweep;
        request.short_sweep_wav = *short_sweep;
        // A page that has gone just misses the reports; the capture goes on.
        const audio::CaptureProgressSink progress = [&channel](const core::CaptureProgress& report) {
            (void)channel.send(shell::Json(core::to_json(report)));
        };
        auto result = audio::capture_position(request, *cancel, progress);
        if (!result) return std::unexpected(result.error());
        return AudioValue(JsonText{capture_answer_text(*result)});
    });
}

Prepared prepare_centering(const shell::Invocation& call, const CommandContext& context) {
    audio::CenteringRoute route;
    ArgumentDecoder decoder(call.args);
    decoder.required("input_id", route.input_uid)
        .required("output_id", route.output_uid)
        .required("input_channel", route.input_channel)
        .required("ch_l", route.left)
        .required("ch_r", route.right);
    if (auto bad = bad_argument_text(call, decoder)) return std::unexpected(*bad);
    auto channel = shell::channel_argument(call, "on_capture");
    if (!channel) return std::unexpected(channel.error());

    const Sidecar sidecar = sidecar_of(context);
    std::string url = sweep_url(sidecar.base, kShortSweepSeconds, kCenteringStartHz, kCenteringEndHz);
    if (!sidecar.ready) return refuse_not_ready(std::move(url));
    return AudioBody([route = std::move(route), url = std::move(url), channel = std::move(*channel)]() -> AudioAnswer {
        auto sweep = fetch_sweep(url);
        if (!sweep) return std::unexpected(sweep.error());
        audio::CenteringSink sink = [channel](const core::CenteringCapture& capture) {
            (void)channel.send(shell::Json(core::to_json(capture)));
        };
        return started_stream_answer(StreamKind::Centering, audio::start_centering(route, *sweep, std::move(sink)));
    });
}

// A task of its own that never waits for the pool: the cancel must get through while every
// pool thread is busy with captures.
CommandRow cancel_row() {
    return {"cancel_capture", Runs::InTask,
            [](const std::shared_ptr<const CommandContext>& context, shell::Invocation call) {
                context->runtime.spawn([call = std::move(call)]() mutable {
                    capture_cancel_slot().cancel();
                    call.responder.resolve(shell::Json(nullptr));
                });
            }};
}

}  // namespace

core::AudioError engine_not_ready_error(std::string_view url) {
    return core::AudioError::device(
        fmt::format("fetch sweep ({}): the engine has not passed its health check yet", url));
}

std::vector<CommandRow> capture_rows() {
    std::vector<CommandRow> rows;
    // Both hold a thread of the long lane: the capture for its whole length, the centering
    // start for its sweep download.
    rows.push_back(audio_row("capture_position", prepare_capture, BodyLength::Long));
    rows.push_back(cancel_row());
    rows.push_back(audio_row("start_centering", prepare_centering, BodyLength::Long));
    rows.push_back(stop_row("stop_centering"));
    return rows;
}

}  // namespace sonmerith::commands
