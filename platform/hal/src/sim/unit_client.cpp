// How a running output unit takes part in its device's IO cycles: it maps device input
// channels onto its capture stream and device output channels from its render stream.

#include "unit.hpp"

#include <algorithm>

namespace sonmerith::hal::sim::detail {

namespace {

bool interleaved(const StreamFormat& format) { return (format.format_flags & format_flag::non_interleaved) == 0; }

// Channels per buffer: interleaved stereo gives {2}, non-interleaved stereo gives {1, 1}. A format
// with zero channels is treated as one.
std::vector<std::uint32_t> stream_layout(const StreamFormat& format) {
    const std::uint32_t channels = std::max(format.channels_per_frame, 1u);
    if (interleaved(format)) return {channels};
    return std::vector<std::uint32_t>(channels, 1u);
}

// The stream channel feeding device output `channel`, or -1.
std::int32_t output_source(const Unit& unit, std::uint32_t channel) {
    const auto streams = static_cast<std::int32_t>(unit.render_format.channels_per_frame);
    std::int32_t source = -1;
    if (unit.output_map.empty()) {
        source = static_cast<std::int32_t>(channel);
    } else if (channel < unit.output_map.size()) {
        source = unit.output_map[channel];
    }
    // This also covers the identity case: with a stereo stream on a four-channel device, channels
    // 2 and 3 get -1 and receive nothing from this unit.
    return (source >= 0 && source < streams) ? source : -1;
}

// The device input channel feeding capture stream `channel`, or -1.
std::int32_t input_source(const Unit& unit, std::uint32_t channel) {
    if (unit.input_map.empty()) return static_cast<std::int32_t>(channel);
    // There is no upper bound here. A channel the device lacks matches no buffer in capture, which
    // leaves it silent.
    return channel < unit.input_map.size() ? unit.input_map[channel] : -1;
}

}  // namespace

// Returned by reference so that capture can set it around the input callback. System::unit_render
// reads it to find the client to pull from.
UnitClient*& rendering_unit() {
    thread_local UnitClient* current = nullptr;
    return current;
}

// Sizes everything the cycle methods index into, so it has to run again whenever the node or a
// format has changed. captured_ is planar: channel s starts at s × max_frames_, whatever the
// capture format's layout.
void UnitClient::prepare(const Node& node) {
    max_frames_ = node.max_frames();
    const std::uint32_t channels = std::max(unit_.capture_format.channels_per_frame, 1u);
    captured_.assign(std::size_t{channels} * max_frames_, 0.0f);
    interleaved_.assign(std::size_t{channels} * max_frames_, 0.0f);
    own_buffers_.assign(channels, AudioBuffer{});
    rendered_.allocate(stream_layout(unit_.render_format), max_frames_);
    handed_.assign(rendered_.list().size(), AudioBuffer{});
}

void UnitClient::run(const Cycle& cycle) {
    if (unit_.input_enabled && !cycle.input.empty()) capture(cycle);
    if (unit_.output_enabled) play(cycle);
}

// Fills captured_ from the device's buffers, then lets the input callback fetch the samples
// through render.
void UnitClient::capture(const Cycle& cycle) {
    const std::uint32_t frames = std::min(cycle.frames, max_frames_);
    const std::uint32_t channels = unit_.capture_format.channels_per_frame;
    for (std::uint32_t s = 0; s < channels; ++s) {
        float* out = captured_.data() + std::size_t{s} * max_frames_;
        // Silence comes first, so a channel that is unmapped, not found or without data does not
        // repeat the previous cycle.
        std::fill_n(out, frames, 0.0f);
        const std::int32_t wanted = input_source(unit_, s);
        if (wanted < 0) continue;
        // Find the device channel among the delivered buffers.
        std::uint32_t first = 0;
        // first counts the channels of the buffers already passed. With two stereo buffers and
        // channel 3 wanted, the first is skipped, first becomes 2, and offset 1 of the second is
        // read.
        for (const auto& buffer : cycle.input) {
            const auto c = static_cast<std::uint32_t>(wanted);
            if (c < first + buffer.channels) {
                if (buffer.data == nullptr) break;
                const std::uint32_t offset = c - first;
                for (std::uint32_t i = 0; i < frames; ++i) {
                    out[i] = buffer.data[std::size_t{i} * buffer.channels + offset];
                }
                break;
            }
            first += buffer.channels;
        }
    }
    if (unit_.input_proc == nullptr) return;
    // Nonzero only during the callback, which makes it the limit on what render may hand out.
    delivered_ = frames;
    rendering_unit() = this;
    std::uint32_t flags = 0;
    // The buffer list is empty: the callback gets its samples by calling unit_render.
    unit_.input_proc(unit_.input_client, flags, cycle.input_time, input_element, frames, {});
    rendering_unit() = nullptr;
    delivered_ = 0;
}

Status UnitClient::render(std::uint32_t bus, std::uint32_t frames, BufferList buffers) {
    if (bus != input_element) return status::illegal_operation;
    if (frames > delivered_) return status::too_many_frames;
    const StreamFormat& format = unit_.capture_format;
    const std::uint32_t channels = format.channels_per_frame;
    if (!interleaved(format)) {
        if (buffers.size() != channels) return status::unsupported_format;
        for (std::uint32_t s = 0; s < channels; ++s) {
            AudioBuffer& b = buffers[s];
            float* source = captured_.data() + std::size_t{s} * max_frames_;
            // A null data pointer asks for the unit's own memory. The pointer handed back goes
            // into captured_, which the next capture overwrites.
            if (b.data == nullptr) {
                b.data = source;
            } else {
                if (b.byte_size < 4u * frames) return status::bad_size;
                std::copy_n(source, frames, b.data);
            }
            b.channels = 1;
            b.byte_size = 4u * frames;
        }
        return status::ok;
    }
    if (buffers.size() != 1) return status::unsupported_format;
    AudioBuffer& b = buffers[0];
    if (b.data != nullptr && b.byte_size < 4u * channels * frames) return status::bad_size;
    float* out = b.data != nullptr ? b.data : interleaved_.data();
    for (std::uint32_t s = 0; s < channels; ++s) {
        const float* source = captured_.data() + std::size_t{s} * max_frames_;
        // Planar to interleaved: in stereo, frame 5 of channel 1 goes to out[11].
        for (std::uint32_t i = 0; i < frames; ++i) out[std::size_t{i} * channels + s] = source[i];
    }
    b.data = out;
    b.channels = channels;
    b.byte_size = 4u * channels * frames;
    return status::ok;
}

void UnitClient::play(const Cycle& cycle) {
    if (unit_.render_proc == nullptr) return;
    const std::uint32_t frames = std::min(cycle.frames, max_frames_);
    // A callback that succeeds without writing anything therefore plays silence, not old samples.
    rendered_.zero(frames);
    const BufferList own = rendered_.list();
    // The callback gets copies of the descriptors. Whatever it changes in them, the mix below
    // still reads the samples from rendered_.
    std::copy(own.begin(), own.end(), handed_.begin());
    std::uint32_t flags = 0;
    const Status status =
        unit_.render_proc(unit_.render_client, flags, cycle.output_time, output_element, frames, BufferList(handed_));
    // On an error nothing is mixed, even if the callback had already written part of its buffers.
    if (status != status::ok) return;
    for (std::uint32_t c = 0; c < cycle.mix->channel_count(); ++c) {
        const std::int32_t source = output_source(unit_, c);
        if (source < 0) continue;
        const auto s = static_cast<std::uint32_t>(source);
        const float* in = rendered_.channel_start(s);
        const std::size_t in_stride = rendered_.stride(s);
        float* out = cycle.mix->channel_start(c);
        const std::size_t out_stride = cycle.mix->stride(c);
        // Adds, since the mix may already hold what other clients of the device played.
        for (std::uint32_t i = 0; i < frames; ++i) out[i * out_stride] += in[i * in_stride];
    }
}

}  // namespace sonmerith::hal::sim::detail
