/*
 * Prepares the capture and centering bodies and answers the cancel. Each prepare function reads
 * the sidecar's address and readiness, builds its sweep URLs and returns a body, which later
 * downloads the sweeps and hands them to the audio layer. The capture's cancel flag is created
 * during preparation, so a cancel that arrives before the body has started still reaches it.
 */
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

// The short sweep of a capture and the centering ping are always this long.
constexpr float kShortSweepSeconds = 0.3f;
constexpr float kCenteringStartHz = 100;
constexpr float kCenteringEndHz = 22000;

// The sidecar's address as the call found it, and whether the sidecar has proved itself.
struct Sidecar {
    std::string base;
    bool ready = false;
};

// Without a stored address the starting one is used, and without a stored readiness the sidecar
// counts as not ready.
Sidecar sidecar_of(const CommandContext& context) {
    const auto url = context.state.get<EngineUrl>();
    const auto ready = context.state.get<EngineReady>();
    return {url != nullptr ? url->url() : std::string(kStartingEngineUrl), ready != nullptr && ready->ready.load()};
}

// The refusal is itself a body, so it is answered by the same path as a failed download.
AudioBody refuse_not_ready(std::string url) {
    return [url = std::move(url)]() -> AudioAnswer { return std::unexpected(engine_not_ready_error(url)); };
}

}  // namespace

AudioBody prepare_capture(const CommandContext& context, CaptureArgs args) {
    const Sidecar sidecar = sidecar_of(context);
    // Built before the readiness test because the refusal names this URL.
    std::string long_url = sweep_url(sidecar.base, args.long_duration_s, args.start_hz, args.end_hz);
    // Refusing ahead of begin_capture matters: a call that cannot run must not take the cancel
    // away from a capture that is still running.
    if (!sidecar.ready) return refuse_not_ready(std::move(long_url));
    std::string short_url = sweep_url(sidecar.base, kShortSweepSeconds, args.start_hz, args.end_hz);

    // From here on a cancel reaches this capture, and no longer the one before it.
    CaptureCancelFlag cancel = capture_cancel_slot().begin_capture();
    // The closure owns its arguments, URLs and flag, since it runs after this function has
    // returned.
    return AudioBody([args = std::move(args), long_url = std::move(long_url), short_url = std::move(short_url),
                      cancel = std::move(cancel)]() -> AudioAnswer {
        // Both downloads must succeed before the audio layer is asked for anything; a failure of
        // either is the answer.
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
        request.left = args.ch_l;
        request.right = args.ch_r;
        request.long_sweep_wav = *long_sweep;
        request.short_sweep_wav = *short_sweep;
        // A page that has gone just misses the reports; the capture goes on.
        const audio::CaptureProgressSink progress = [&args](const core::CaptureProgress& report) {
            (void)args.on_progress->send(shell::Json(core::to_json(report)));
        };
        // A cancel raised during the downloads is already stored in the flag handed over here.
        auto result = audio::capture_position(request, *cancel, progress);
        if (!result) return std::unexpected(result.error());
        // Sent as finished text, which spares building a JSON value for every sample.
        return AudioValue(JsonText{capture_answer_text(*result)});
    });
}

AudioBody prepare_centering(const CommandContext& context, CenteringArgs args) {
    // Moves the two device ids out of args; after this only on_capture is still taken from it.
    audio::CenteringRoute route{std::move(args.input_id), std::move(args.output_id), args.input_channel, args.ch_l,
                                args.ch_r};

    const Sidecar sidecar = sidecar_of(context);
    std::string url = sweep_url(sidecar.base, kShortSweepSeconds, kCenteringStartHz, kCenteringEndHz);
    if (!sidecar.ready) return refuse_not_ready(std::move(url));
    // Reads on_capture without a test, so decoding must have filled it before this function is
    // called.
    return AudioBody(
        [route = std::move(route), url = std::move(url), channel = std::move(*args.on_capture)]() -> AudioAnswer {
            auto sweep = fetch_sweep(url);
            if (!sweep) return std::unexpected(sweep.error());
            // The sink holds its own copy of the channel and so does not depend on this closure,
            // whose captures are const and could not be moved from.
            audio::CenteringSink sink = [channel](const core::CenteringCapture& capture) {
                (void)channel.send(shell::Json(core::to_json(capture)));
            };
            return started_stream_answer(StreamKind::Centering, audio::start_centering(route, *sweep, std::move(sink)));
        });
}

core::AudioError engine_not_ready_error(std::string_view url) {
    return core::AudioError::device(
        fmt::format("fetch sweep ({}): the engine has not passed its health check yet", url));
}

// Never waits for the pool: the cancel must get through while every pool thread is busy with
// captures.
shell::Json cancel_capture_now(const CommandContext&) {
    capture_cancel_slot().cancel();
    return shell::Json(nullptr);
}

}  // namespace sonmerith::commands
