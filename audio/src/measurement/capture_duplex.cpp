/*
 * Plays placed segments through one unit while recording a single input through another, and
 * returns the recorded samples. The two callbacks do the audio work, while the calling thread
 * polls for enough frames, a stop request or a timeout. The recorder and player are shared with
 * their units, so the callbacks' state lives as long as either side needs it. Both units are
 * closed before the result is copied.
 */
#include "measurement/capture_duplex.hpp"

#include "measurement/capture_recording.hpp"
#include "sonmerith/audio/audio_unit.hpp"
#include "sonmerith/core/numbers.hpp"
#include "sonmerith/hal/hal.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace sonmerith::audio {
namespace {

using namespace std::chrono_literals;

constexpr auto kPollInterval = 50ms;
// Added to the capture's own length, so a ten-second capture is given up after fifteen seconds.
constexpr float kDeliveryGraceSeconds = 5.0f;

// The render callback's own state. Everything is made before the callback is installed; the
// callback allocates nothing and takes no lock.
struct SegmentPlayer {
    explicit SegmentPlayer(std::vector<Segment> placed) : segments(std::move(placed)) {}

    const std::vector<Segment> segments;
    std::array<std::vector<float>, 2> scratch{std::vector<float>(kRenderScratchFrames),
                                              std::vector<float>(kRenderScratchFrames)};
    std::uint64_t position = 0;  // the callback's own frame counter
    // A copy of `position` for the polling thread. Relaxed order is enough because it is only a
    // progress figure and no other data is read on the strength of it.
    std::atomic<std::uint64_t> shared_position{0};

    // Frames [position, position + frames) of both stream channels into the scratch buffers;
    // a later segment overrides an earlier one on the same channel.
    void render(std::uint32_t frames) {
        for (auto& channel : scratch) std::fill_n(channel.begin(), frames, 0.0f);
        const std::uint64_t end = position + frames;
        for (const Segment& segment : segments) {
            // The overlap of the segment with this block. For position 512, 512 frames and a
            // 1000-sample segment starting at 700, `from` is 700 and `to` is 1024, so samples 0 to
            // 323 land at scratch 188 to 511. Without an overlap `to` is not above `from` and the
            // loop does not run.
            const std::uint64_t from = std::max(position, segment.start);
            const std::uint64_t to = std::min(end, segment.start + segment.samples->size());
            float* out = scratch[segment.channel == 0 ? 0 : 1].data();
            for (std::uint64_t f = from; f < to; ++f) {
                out[f - position] = kSweepPlaybackGain * (*segment.samples)[f - segment.start];
            }
        }
    }

    static hal::Status proc(void* client, std::uint32_t& flags, const hal::TimeStamp& time, std::uint32_t bus,
                            std::uint32_t frames, hal::BufferList buffers) {
        (void)flags;
        (void)time;
        (void)bus;
        auto* self = static_cast<SegmentPlayer*>(client);
        // Caps the work at the scratch size, since growing the vectors here would allocate in the
        // callback.
        const std::uint32_t rendered = std::min(frames, kRenderScratchFrames);
        self->render(rendered);
        // Advances by the frames asked for, not those rendered, so later segments keep their place
        // in time even when a block exceeds the scratch.
        self->position += frames;
        self->shared_position.store(self->position, std::memory_order_relaxed);
        for (std::size_t b = 0; b < buffers.size(); ++b) {
            hal::AudioBuffer& buffer = buffers[b];
            if (buffer.data == nullptr) continue;
            const std::uint32_t room = std::min(frames, buffer.frames());
            // Copies no more than was rendered and fits; the rest of the buffer is then silenced,
            // so no stale samples are played.
            const std::uint32_t signal = std::min(rendered, room);
            // The first buffer gets the left stream channel and any other gets the right.
            const float* source = self->scratch[b == 0 ? 0 : 1].data();
            std::copy_n(source, signal, buffer.data);
            std::fill(buffer.data + signal, buffer.data + room, 0.0f);
        }
        return hal::status::ok;
    }
};

// Computed in double and saturated, so a very long capture yields the largest duration instead of
// overflowing.
std::chrono::nanoseconds seconds_to_duration(float seconds) {
    return std::chrono::nanoseconds(core::saturate_cast<std::int64_t>(static_cast<double>(seconds) * 1e9));
}

}  // namespace

std::expected<std::vector<float>, core::AudioError> run_duplex(const DuplexInput& input, const DuplexOutput& output,
                                                               std::vector<Segment> segments,
                                                               std::uint64_t total_frames,
                                                               const std::atomic<bool>& stop, const DuplexTick& tick) {
    auto recorder = std::make_shared<detail::RecordingInput>(total_frames);
    auto player = std::make_shared<SegmentPlayer>(std::move(segments));

    auto in = open_input_unit(input.uid, input.channel);
    if (!in) return std::unexpected(in.error());
    in->keep_alive(recorder);
    // Set before the callback is installed, so the callback never runs without the unit it has to
    // render from.
    recorder->unit = in->id();
    if (auto r = in->initialize(); !r) return std::unexpected(r.error());
    if (auto r = in->install_callback(detail::RecordingInput::proc, recorder.get(), "set capture input callback"); !r) {
        return std::unexpected(r.error());
    }

    auto out = open_output_unit(output.uid, output.left, output.right);
    if (!out) return std::unexpected(out.error());
    out->keep_alive(player);
    if (auto r = out->initialize(); !r) return std::unexpected(r.error());
    if (auto r = out->install_callback(SegmentPlayer::proc, player.get(), "set capture render callback"); !r) {
        return std::unexpected(r.error());
    }

    // Recording starts first, so the beginning of the playback is not missed.
    if (auto r = in->start(); !r) return std::unexpected(r.error());
    if (auto r = out->start(); !r) return std::unexpected(r.error());

    // Read after both starts, so the time spent opening devices and switching rates does not count
    // towards the timeout.
    const std::uint64_t started = hal::host_time_ns();
    const auto timeout = seconds_to_duration(static_cast<float>(total_frames) / static_cast<float>(kMeasurementRate) +
                                             kDeliveryGraceSeconds);
    bool timed_out = false;
    for (;;) {
        // Tested before the clock, so a capture that has just completed is not reported as timed
        // out. A stop request also leaves here, and returns the recording rather than an error.
        if (recorder->recording.delivered() >= total_frames || stop.load()) break;
        const std::chrono::nanoseconds elapsed(hal::host_time_ns() - started);
        if (elapsed > timeout) {
            timed_out = true;
            break;
        }
        // Runs on the calling thread between polls, so a slow tick delays noticing the end but
        // does not hold up the audio callbacks.
        if (tick) tick(player->shared_position.load(std::memory_order_relaxed), elapsed);
        hal::sleep_for(kPollInterval);
    }

    // Both units are stopped and then disposed of by the assignments below, so no callback is
    // still writing when the recording is copied.
    out->stop();
    in->stop();
    *out = AudioUnit();
    *in = AudioUnit();

    if (timed_out) {
        return std::unexpected(core::AudioError::device(fmt::format(
            "the audio device stopped delivering frames ({} of {} captured) — check your interface and retake",
            recorder->recording.delivered(), total_frames)));
    }
    return recorder->recording.copy();
}

}  // namespace sonmerith::audio
