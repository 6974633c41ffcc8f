#include "drift/bridge_callbacks.hpp"

#include "bridge/bridge_health_writers.hpp"
#include "drift/drift_diagnostics.hpp"
#include "sonmerith/core/numbers.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <span>

namespace sonmerith::audio::drift {
namespace {

// The resampler keeps half its kernel length minus one samples of look-back in any case; only
// what it holds beyond that is still to be played.
constexpr std::size_t kResamplerLookBack = core::FracResampler::kDefaultHalfLength - 1;
constexpr double kTwoPi = 2.0 * std::numbers::pi;

// Channels a buffer takes in the device's channel numbering.
std::uint32_t channel_slots(const hal::AudioBuffer& buffer) { return std::max(buffer.channels, 1u); }

std::size_t buffer_frames(const hal::AudioBuffer& buffer) {
    return static_cast<std::size_t>(buffer.byte_size / 4u) / channel_slots(buffer);
}

struct ChannelPlace {
    const hal::AudioBuffer* buffer;
    std::uint32_t offset;  // the channel's position inside an interleaved frame
};

// The buffer that holds device channel `channel`, counting channels across the buffers.
template <typename Buffer>
std::optional<ChannelPlace> locate_channel(std::span<Buffer> buffers, std::uint32_t channel) {
    std::uint32_t first = 0;
    for (const auto& buffer : buffers) {
        const std::uint32_t slots = channel_slots(buffer);
        if (channel < first + slots) return ChannelPlace{&buffer, channel - first};
        first += slots;
    }
    return std::nullopt;
}

void zero_buffers(hal::BufferList buffers) {
    for (auto& buffer : buffers) {
        if (buffer.data != nullptr) std::fill_n(buffer.data, buffer.byte_size / 4u, 0.0f);
    }
}

float peak_of(std::span<const float> samples) {
    float peak = 0.0f;
    for (const float s : samples) peak = std::max(peak, std::abs(s));
    return peak;
}

// Appends as much of `samples` as still fits into the capture.
void capture(std::vector<float>& buffer, std::size_t& position, std::span<const float> samples) {
    if (position >= buffer.size()) return;
    const std::size_t n = std::min(samples.size(), buffer.size() - position);
    std::copy_n(samples.begin(), n, buffer.begin() + static_cast<std::ptrdiff_t>(position));
    position += n;
}

// A source channel of the input: samples `stride` apart from `first`, `frames` long. Frames
// past the end of the buffer (a second buffer shorter than the first) read as zeros.
struct InputSource {
    const float* first = nullptr;
    std::size_t stride = 1;
    std::size_t frames = 0;

    void copy_to(std::span<float> destination) const {
        const std::size_t have = first == nullptr ? 0 : std::min(frames, destination.size());
        for (std::size_t i = 0; i < have; ++i) destination[i] = first[i * stride];
        std::fill(destination.begin() + static_cast<std::ptrdiff_t>(have), destination.end(), 0.0f);
    }
};

InputSource source_channel(const hal::AudioBuffer& buffer, std::uint32_t channel) {
    const std::uint32_t slots = channel_slots(buffer);
    return {buffer.data == nullptr ? nullptr : buffer.data + channel, slots, buffer_frames(buffer)};
}

void count_input(std::span<const float> left) {
    std::uint64_t nonzero = 0;
    for (const float s : left) nonzero += s != 0.0f ? 1 : 0;
    std::uint64_t trailing = 0;
    for (auto it = left.rbegin(); it != left.rend() && *it == 0.0f; ++it) ++trailing;
    const std::uint64_t zeros = left.size() - nonzero;
    count_input_block(left.size(), nonzero, trailing, zeros > trailing ? zeros - trailing : 0);
}

// The first call's line, formatted into a buffer on the stack so that the callback allocates
// nothing of its own; only the sink decides what happens to the text.
void print_first_call_line(const ConsumerState& state, std::size_t frames, bool has_engine, hal::BufferList output) {
    std::array<char, 1024> text;
    auto* const end = text.data() + text.size();
    auto out = fmt::format_to_n(text.data(), text.size(),
                                "[sonmerith drift] output IOProc: frames={}, real-output ch {}/{}, setpoint={}, "
                                "mode={}, tone={} | out_bufs={} geom(nch,bytes)=[",
                                frames, state.left_channel, state.right_channel, state.target_fill,
                                has_engine ? "corrected" : "drift-only", state.tone_phase >= 0.0 ? "true" : "false",
                                output.size())
                   .out;
    for (std::size_t i = 0; i < output.size() && out < end; ++i) {
        out = fmt::format_to_n(out, static_cast<std::size_t>(end - out), "{}({}, {})", i == 0 ? "" : ", ",
                               output[i].channels, output[i].byte_size)
                  .out;
    }
    if (out < end) *out++ = ']';
    try {
        if (state.log)
            state.log(std::string_view(text.data(), static_cast<std::size_t>(std::min(out, end) - text.data())));
    } catch (...) {
        // A line that cannot be written is lost; the sound goes on.
    }
}

void write_channel(hal::BufferList output, std::uint32_t channel, std::span<const float> samples) {
    const auto place = locate_channel(std::span<const hal::AudioBuffer>(output), channel);
    if (!place || place->buffer->data == nullptr) return;
    const std::size_t stride = channel_slots(*place->buffer);
    const std::size_t n = std::min(samples.size(), buffer_frames(*place->buffer));
    float* destination = place->buffer->data + place->offset;
    for (std::size_t i = 0; i < n; ++i) destination[i * stride] = samples[i];
}

// Pulls frames through both resamplers into the output block from `produced` on; answers the
// new count of frames produced.
std::size_t refill(ConsumerState& s, core::DriftRing& ring, std::size_t produced, std::size_t frames, double ratio) {
    for (int pass = 0; pass < kMaxRefillPasses && produced < frames; ++pass) {
        const std::size_t n = ring.pop(s.left_pop, s.right_pop);
        if (n == 0) break;
        const std::span<const float> left_in(s.left_pop.data(), n);
        const std::span<const float> right_in(s.right_pop.data(), n);
        const std::span<float> left_out(s.left_output.data() + produced, frames - produced);
        const std::span<float> right_out(s.right_output.data() + produced, frames - produced);
        // Both see the same input at the same ratio, so both produce the same count.
        produced += s.left_resampler.process(left_in, left_out, ratio);
        s.right_resampler.process(right_in, right_out, ratio);
    }
    return produced;
}

void play_tone(ConsumerState& s, std::size_t frames) {
    for (std::size_t i = 0; i < frames; ++i) {
        const auto sample = static_cast<float>(0.2 * std::sin(s.tone_phase));
        s.left_output[i] = sample;
        s.right_output[i] = sample;
        s.tone_phase += kToneStep;
        if (s.tone_phase > kTwoPi) s.tone_phase -= kTwoPi;
    }
}

}  // namespace

ProducerState::ProducerState(std::shared_ptr<core::DriftRing> ring_, std::size_t capture_samples)
    : ring(std::move(ring_)), input_capture(capture_samples, 0.0f) {}

ConsumerState::ConsumerState(std::shared_ptr<core::DriftRing> ring_, SonmerithEngine* engine_, ConsumerSetup setup)
    : output_capture(setup.capture_samples, 0.0f),
      servo(core::DriftServoSettings{}),
      ring(std::move(ring_)),
      engine(engine_),
      left_channel(setup.left_channel),
      right_channel(setup.right_channel),
      tone_phase(setup.test_tone ? 0.0 : kTonePhaseOff),
      log(std::move(setup.log)) {}

void reset_drift_tracking(ConsumerState& state) noexcept {
    state.servo.reset();
    state.left_resampler.reset();
    state.right_resampler.reset();
}

hal::Status input_ioproc(hal::ObjectId, const hal::TimeStamp&, hal::ConstBufferList input, const hal::TimeStamp&,
                         hal::BufferList output, const hal::TimeStamp&, void* client) noexcept {
    auto& s = *static_cast<ProducerState*>(client);
    // The virtual device's own output stream carries nothing of ours.
    zero_buffers(output);
    if (input.empty()) return 0;

    const hal::AudioBuffer& first = input[0];
    const InputSource left = source_channel(first, 0);
    InputSource right = left;
    if (first.channels >= 2) {
        right = source_channel(first, 1);
    } else if (input.size() >= 2) {
        right = source_channel(input[1], 0);
    }

    const std::size_t frames = std::min(buffer_frames(first), kMaxBlockFrames);
    if (frames == 0) return 0;
    const std::span<float> left_block(s.left_scratch.data(), frames);
    const std::span<float> right_block(s.right_scratch.data(), frames);
    left.copy_to(left_block);
    right.copy_to(right_block);

    raise_meter(MeterCell::InputLeft, peak_of(left_block));
    raise_meter(MeterCell::InputRight, peak_of(right_block));
    capture(s.input_capture, s.input_capture_position, left_block);
    if (drift_diagnostics_on()) count_input(left_block);

    // A full ring keeps its frames and drops these (it counts the overflow).
    s.ring->push(left_block, right_block);
    return 0;
}

hal::Status output_ioproc(hal::ObjectId, const hal::TimeStamp&, hal::ConstBufferList, const hal::TimeStamp&,
                          hal::BufferList output, const hal::TimeStamp&, void* client) noexcept {
    auto& s = *static_cast<ConsumerState*>(client);
    // The hot swap reads the count and then exchanges the pointer, both sequentially
    // consistent: a call that may have loaded the old engine is finished once the count has
    // moved on by two.
    s.callback_count.fetch_add(1, std::memory_order_seq_cst);
    SonmerithEngine* const engine = s.engine.load(std::memory_order_seq_cst);
    const std::shared_ptr<core::DriftRing> ring_reference = s.ring;
    core::DriftRing& ring = *ring_reference;

    const auto left_place = locate_channel(std::span<const hal::AudioBuffer>(output), s.left_channel);
    const std::size_t frames = left_place ? std::min(buffer_frames(*left_place->buffer), kMaxBlockFrames) : 0;

    zero_buffers(output);
    // A debugging aid, so only with the drift diagnostics on: a normal run prints nothing here.
    if (drift_diagnostics_on() && !s.diagnostic_line_printed.exchange(true, std::memory_order_relaxed)) {
        print_first_call_line(s, frames, engine != nullptr, output);
    }
    if (frames == 0) return 0;

    const std::uint64_t available = ring.available();
    if (s.priming) {
        if (available < s.target_fill) return 0;
        if (available > s.target_fill) ring.recenter(s.target_fill);
        reset_drift_tracking(s);
        s.priming = false;
        if (drift_diagnostics_on()) count_preroll();
    }
    if (available > 4 * s.target_fill) {
        ring.recenter(s.target_fill);
        reset_drift_tracking(s);
    }

    const std::size_t history = s.left_resampler.history_size();
    const std::uint64_t fill = ring.available() + (history > kResamplerLookBack ? history - kResamplerLookBack : 0);
    const double ratio = s.servo.update(frames, static_cast<double>(fill));
    if (drift_diagnostics_on()) {
        count_output_block(frames, fill, core::saturate_cast<std::uint64_t>(s.servo.filtered_fill()),
                           core::round_half_away<std::int64_t>((ratio - 1.0) * 1'000'000.0));
    }

    // What the resamplers still hold first, then fresh frames from the ring.
    std::size_t produced = s.left_resampler.process({}, std::span(s.left_output.data(), frames), ratio);
    s.right_resampler.process({}, std::span(s.right_output.data(), frames), ratio);
    produced = refill(s, ring, produced, frames, ratio);

    const std::span<float> left_block(s.left_output.data(), frames);
    const std::span<float> right_block(s.right_output.data(), frames);
    if (produced < frames) {
        std::fill(left_block.begin() + static_cast<std::ptrdiff_t>(produced), left_block.end(), 0.0f);
        std::fill(right_block.begin() + static_cast<std::ptrdiff_t>(produced), right_block.end(), 0.0f);
        s.priming = true;
        if (drift_diagnostics_on()) count_underrun();
    }

    if (engine != nullptr) {
        sonmerith_engine_process(engine, left_block.data(), right_block.data(), static_cast<std::uint32_t>(frames));
    }
    if (s.tone_phase >= 0.0) play_tone(s, frames);
    capture(s.output_capture, s.output_capture_position, left_block);
    raise_meter(MeterCell::OutputLeft, peak_of(left_block));
    raise_meter(MeterCell::OutputRight, peak_of(right_block));

    write_channel(output, s.left_channel, left_block);
    write_channel(output, s.right_channel, right_block);
    return 0;
}

}  // namespace sonmerith::audio::drift
