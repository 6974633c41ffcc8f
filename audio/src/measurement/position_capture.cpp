/*
 * Records one measurement position: a short sweep on the left, then the long sweep on the left and
 * again on the right, followed by a tail. capture_position decodes both sweeps, gets the frame
 * positions from capture_timeline and lets run_duplex play and record on the calling thread. The
 * same timeline places the segments, names the phase in progress reports and fills the start
 * positions of the result, so these three cannot drift apart.
 */
#include "sonmerith/audio/position_capture.hpp"

#include "measurement/capture_duplex.hpp"
#include "sonmerith/audio/audio_unit.hpp"
#include "sonmerith/core/numbers.hpp"
#include "sonmerith/core/wav.hpp"

namespace sonmerith::audio {
namespace {

// Between the starts of the left and the right long sweep, beyond the sweep itself.
constexpr double kLongGapSeconds = 1.3 + 0.5;
constexpr float kShortSweepSeconds = 0.3f;

std::expected<std::shared_ptr<const std::vector<float>>, core::AudioError> decode_sweep(
    std::span<const std::uint8_t> bytes, std::string_view which) {
    auto wav = core::read_wav(bytes);
    if (!wav) {
        return std::unexpected(
            core::AudioError::device("decode " + std::string(which) + " sweep: " + wav.error().message()));
    }
    return std::make_shared<const std::vector<float>>(wav->mono());
}

// Whole seconds plus the nanoseconds / 10^9, in single precision.
float seconds_f32(std::chrono::nanoseconds elapsed) {
    // Splitting off the whole seconds keeps the integer part exact in the sum's first operand.
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
    return static_cast<float>(whole.count()) + static_cast<float>((elapsed - whole).count()) / 1e9f;
}

}  // namespace

CaptureTimeline capture_timeline(std::uint64_t long_frames) {
    const double rate = kMeasurementRate;
    CaptureTimeline timeline;
    timeline.long_frames = long_frames;
    // The gap counts from the end of the left sweep. At 48000 Hz a long sweep of 480000 frames
    // lasts 10 s, so the right one starts at 11.8 s, frame 566400.
    timeline.long_r_start =
        core::round_half_away<std::uint32_t>((static_cast<double>(long_frames) / rate + kLongGapSeconds) * rate);
    // Widened before adding, so the sum is not limited to 32 bits.
    timeline.total = std::uint64_t{timeline.long_r_start} + long_frames + kCaptureTailFrames;
    return timeline;
}

// A phase begins exactly at its start frame and lasts until the next one begins, so the silence
// after a sweep still belongs to that sweep: the 1.8 s before the right sweep report LongL.
core::CapturePhase CaptureTimeline::phase_at(std::uint64_t position) const {
    using core::CapturePhase;
    if (position < kShortSweepStart) return CapturePhase::Preroll;
    if (position < kLongLeftStart) return CapturePhase::Short;
    if (position < long_r_start) return CapturePhase::LongL;
    if (position < std::uint64_t{long_r_start} + long_frames) return CapturePhase::LongR;
    return CapturePhase::Tail;
}

std::expected<core::CaptureResult, core::AudioError> capture_position(const CaptureRequest& request,
                                                                      const std::atomic<bool>& cancel,
                                                                      const CaptureProgressSink& progress) {
    const auto long_sweep = decode_sweep(request.long_sweep_wav, "long");
    if (!long_sweep) return std::unexpected(long_sweep.error());
    const auto short_sweep = decode_sweep(request.short_sweep_wav, "short");
    if (!short_sweep) return std::unexpected(short_sweep.error());

    const std::uint64_t long_frames = (*long_sweep)->size();
    const CaptureTimeline timeline = capture_timeline(long_frames);
    const float total_s = static_cast<float>(timeline.total) / static_cast<float>(kMeasurementRate);
    std::vector<Segment> segments{
        {*short_sweep, kShortSweepStart, 0},
        {*long_sweep, kLongLeftStart, 0},
        {*long_sweep, timeline.long_r_start, 1},
    };

    // Captures locals by reference, which works because run_duplex calls it on this thread and
    // returns before they go away.
    const auto report = [&](std::uint64_t position, std::chrono::nanoseconds elapsed) {
        if (progress) progress({timeline.phase_at(position), seconds_f32(elapsed), total_s});
    };
    auto recording =
        run_duplex({request.input_uid, request.input_channel}, {request.output_uid, request.left, request.right},
                   std::move(segments), timeline.total, cancel, report);
    if (!recording) return std::unexpected(recording.error());
    // A stopped run returns a shorter recording as a success, so the flag has to be checked here
    // to keep a partial recording from becoming a result. A cancel that arrives just after the
    // last frame discards the recording too.
    if (cancel.load()) return std::unexpected(core::AudioError::cancelled());

    core::CaptureResult result;
    result.samples = std::move(*recording);
    result.sr = kMeasurementRate;
    // The three starts are frames in the played stream; the recording has its own, unaligned
    // beginning.
    result.short_start = kShortSweepStart;
    result.long_l_start = kLongLeftStart;
    result.long_r_start = timeline.long_r_start;
    result.short_duration_s = kShortSweepSeconds;
    // Follows the decoded sweep, whereas the short duration above is a fixed figure.
    result.long_duration_s = static_cast<float>(long_frames) / static_cast<float>(kMeasurementRate);
    result.start_hz = request.start_hz;
    result.end_hz = request.end_hz;
    return result;
}

}  // namespace sonmerith::audio
