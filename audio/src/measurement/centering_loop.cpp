/*
 * Plays one sweep on the left and then on the right channel while recording one input channel, and
 * repeats this on a worker thread until the session is stopped. start_centering decodes the sweep
 * once, so bad WAV data fails the call itself, then starts the worker and registers the session
 * under the returned handle. Every round goes through run_one_centering, which builds the
 * timeline, hands it to run_duplex and returns the recording with the left-to-right separation.
 */
#include "sonmerith/audio/centering_loop.hpp"

#include "measurement/capture_duplex.hpp"
#include "sonmerith/audio/audio_unit.hpp"
#include "sonmerith/core/centering.hpp"
#include "sonmerith/core/wav.hpp"
#include "sonmerith/hal/hal.hpp"

#include <chrono>

namespace sonmerith::audio {
namespace {

using namespace std::chrono_literals;

// A failed round costs this sleep plus the pause that follows every round, 300 ms + 6 × 50 ms =
// 600 ms, so a failing device is not reopened in a tight loop.
constexpr auto kRetryPause = 300ms;
constexpr auto kPauseStep = 50ms;
constexpr int kPauseSteps = 6;

void centering_worker(const CenteringRoute& route, const std::shared_ptr<const std::vector<float>>& sweep,
                      const CenteringSink& sink, const std::atomic<bool>& stop) {
    while (!stop.load()) {
        auto capture = run_one_centering(route, sweep, stop);
        if (!capture) {
            // Not reported anywhere: the user interface only sees no new recording arrive.
            hal::sleep_for(kRetryPause);
        } else if (sink) {
            sink(*capture);
        }
        // Ending the session joins this thread, so the pause is cut into 50 ms steps that each
        // look at the stop flag first.
        for (int step = 0; step < kPauseSteps && !stop.load(); ++step) hal::sleep_for(kPauseStep);
    }
}

}  // namespace

std::expected<core::CenteringCapture, core::AudioError> run_one_centering(
    const CenteringRoute& route, const std::shared_ptr<const std::vector<float>>& sweep,
    const std::atomic<bool>& stop) {
    const auto sweep_seconds = static_cast<float>(sweep->size()) / static_cast<float>(kMeasurementRate);
    const core::CenteringOffsets offsets = core::centering_offsets(kMeasurementRate, sweep_seconds);
    // Both segments share one sample buffer; the right one starts `separation` frames after the
    // left.
    std::vector<Segment> segments{
        {sweep, kCenteringLeadFrames, 0},
        {sweep, std::uint64_t{kCenteringLeadFrames} + offsets.separation, 1},
    };
    auto recording = run_duplex({route.input_uid, route.input_channel}, {route.output_uid, route.left, route.right},
                                std::move(segments), offsets.total, stop, {});
    if (!recording) return std::unexpected(recording.error());
    return core::CenteringCapture{std::move(*recording), offsets.separation, kMeasurementRate};
}

std::expected<core::PlaybackHandle, core::AudioError> start_centering(CenteringRoute route,
                                                                      std::span<const std::uint8_t> sweep_wav,
                                                                      CenteringSink sink) {
    auto wav = core::read_wav(sweep_wav);
    if (!wav) return std::unexpected(core::AudioError::device("decode centering sweep: " + wav.error().message()));
    auto sweep = std::make_shared<const std::vector<float>>(wav->mono());

    Session session;
    // The body owns copies of all it uses, because the session is moved into the registry while
    // the thread is already running.
    if (auto r = start_worker(session, [route = std::move(route), sweep, sink = std::move(sink),
                                        stop = session.stop] { centering_worker(route, sweep, sink, *stop); });
        !r) {
        return std::unexpected(r.error());
    }
    return core::PlaybackHandle{register_session(std::move(session))};
}

}  // namespace sonmerith::audio
