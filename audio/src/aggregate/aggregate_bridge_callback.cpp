#include "aggregate/aggregate_bridge_callback.hpp"

#include "bridge/bridge_health_writers.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace sonmerith::audio::aggregate {
namespace {

// Channels a buffer counts for when walking a buffer list: at least one, so that a buffer
// that claims none still has a place in the count.
std::uint32_t counted_channels(const hal::AudioBuffer& buffer) { return std::max(buffer.channels, 1u); }

std::uint32_t frames_of(const hal::AudioBuffer& buffer) { return buffer.byte_size / 4u / counted_channels(buffer); }

// One channel inside an interleaved buffer, `frames` samples `stride` apart.
template <typename Sample>
struct ChannelView {
    Sample* first = nullptr;
    std::uint32_t stride = 1;
    std::uint32_t frames = 0;
};

template <typename Sample>
ChannelView<Sample> view_of(const hal::AudioBuffer& buffer, std::uint32_t channel_in_buffer) {
    if (buffer.data == nullptr || channel_in_buffer >= counted_channels(buffer)) return {};
    return {buffer.data + channel_in_buffer, counted_channels(buffer), frames_of(buffer)};
}

// The buffer holding channel `channel` of the whole list, counting max(channels, 1) per buffer.
ChannelView<float> find_output_channel(hal::BufferList buffers, std::uint32_t channel) {
    std::uint32_t first = 0;
    for (const hal::AudioBuffer& buffer : buffers) {
        const std::uint32_t end = first + counted_channels(buffer);
        if (channel < end) return view_of<float>(buffer, channel - first);
        first = end;
    }
    return {};
}

// Copies `frames` samples into `scratch`; where the channel has fewer samples (a second input
// buffer shorter than the first), the rest are zeros.
void gather(const ChannelView<const float>& channel, float* scratch, std::uint32_t frames) {
    const std::uint32_t available = channel.first == nullptr ? 0 : std::min(frames, channel.frames);
    for (std::uint32_t i = 0; i < available; ++i) scratch[i] = channel.first[std::size_t{i} * channel.stride];
    std::fill(scratch + available, scratch + frames, 0.0f);
}

void scatter(const float* scratch, const ChannelView<float>& channel, std::uint32_t frames) {
    if (channel.first == nullptr) return;
    const std::uint32_t count = std::min(frames, channel.frames);
    for (std::uint32_t i = 0; i < count; ++i) channel.first[std::size_t{i} * channel.stride] = scratch[i];
}

float peak_of(const float* samples, std::uint32_t frames) {
    float peak = 0.0f;
    for (std::uint32_t i = 0; i < frames; ++i) peak = std::max(peak, std::abs(samples[i]));
    return peak;
}

template <typename List>
std::uint32_t total_channels(const List& buffers) {
    std::uint32_t channels = 0;
    for (const auto& buffer : buffers) channels += buffer.channels;
    return channels;
}

// The one line the callback writes, on its first cycle (the only allocation it makes).
void print_geometry(const BridgeState& state, hal::ConstBufferList input, hal::BufferList output,
                    std::uint32_t frames) {
    if (!state.log) return;
    // The sink is the caller's: whatever it throws stays here, and the sound goes on.
    try {
        state.log(
            fmt::format("[sonmerith systemwide] IOProc geometry: input ch={}, output ch={}, frames={} mode={} "
                        "(real-output {}/{} = global {}/{})",
                        total_channels(input), total_channels(output), frames,
                        state.engine != nullptr ? "corrected" : "passthrough", state.ch_l, state.ch_r,
                        std::uint32_t{state.ch_l} + kVirtualChannels, std::uint32_t{state.ch_r} + kVirtualChannels));
    } catch (...) {
        // A line that cannot be written is lost.
    }
}

}  // namespace

hal::Status bridge_ioproc(hal::ObjectId, const hal::TimeStamp&, hal::ConstBufferList input, const hal::TimeStamp&,
                          hal::BufferList output, const hal::TimeStamp&, void* client) noexcept {
    auto& state = *static_cast<BridgeState*>(client);

    // Input: the virtual device's pair is the first buffer's first two channels, or channel 0
    // of the first and of the second buffer when the first is mono.
    ChannelView<const float> left;
    ChannelView<const float> right;
    std::uint32_t input_frames = 0;
    if (!input.empty()) {
        left = view_of<const float>(input[0], 0);
        if (input[0].channels >= 2) {
            right = view_of<const float>(input[0], 1);
        } else if (input.size() >= 2) {
            right = view_of<const float>(input[1], 0);
        } else {
            right = left;
        }
        input_frames = frames_of(input[0]);
    }

    // Output: the chosen pair sits behind the virtual device's channels.
    const auto out_l = find_output_channel(output, std::uint32_t{state.ch_l} + kVirtualChannels);
    const auto out_r = find_output_channel(output, std::uint32_t{state.ch_r} + kVirtualChannels);
    const std::uint32_t output_frames = out_l.first == nullptr ? 0 : out_l.frames;

    const std::uint32_t frames = std::min({input_frames, output_frames, kScratchFrames});

    if (!state.printed.test_and_set()) print_geometry(state, input, output, frames);

    for (hal::AudioBuffer& buffer : output) {
        if (buffer.data != nullptr) std::memset(buffer.data, 0, buffer.byte_size);
    }
    if (frames == 0) return hal::status::ok;

    float* scratch_l = state.scratch_left.data();
    float* scratch_r = state.scratch_right.data();
    gather(left, scratch_l, frames);
    gather(right, scratch_r, frames);
    raise_meter(MeterCell::InputLeft, peak_of(scratch_l, frames));
    raise_meter(MeterCell::InputRight, peak_of(scratch_r, frames));

    // Two distinct buffers: the engine always works in stereo.
    if (state.engine != nullptr) sonmerith_engine_process(state.engine, scratch_l, scratch_r, frames);

    raise_meter(MeterCell::OutputLeft, peak_of(scratch_l, frames));
    raise_meter(MeterCell::OutputRight, peak_of(scratch_r, frames));
    scatter(scratch_l, out_l, frames);
    scatter(scratch_r, out_r, frames);
    return hal::status::ok;
}

}  // namespace sonmerith::audio::aggregate
