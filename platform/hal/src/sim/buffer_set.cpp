/*
 * Keeps the samples of a list of interleaved buffers in one block of floats. allocate lays the
 * buffers end to end at their largest size; after that shape, zero and add change only byte sizes
 * and samples, so pointers into the block hold until the next allocate.
 */
#include "buffer_set.hpp"

#include <algorithm>

namespace sonmerith::hal::sim::detail {

std::vector<ChannelSlot> channel_slots(const std::vector<std::uint32_t>& channels_per_buffer) {
    std::vector<ChannelSlot> slots;
    for (std::uint32_t b = 0; b < channels_per_buffer.size(); ++b) {
        for (std::uint32_t c = 0; c < channels_per_buffer[b]; ++c) {
            // Buffers of 2 and 1 channels give the slots (0, 0, 2), (0, 1, 2) and (1, 0, 1).
            slots.push_back(ChannelSlot{b, c, channels_per_buffer[b]});
        }
    }
    return slots;
}

void BufferSet::allocate(const std::vector<std::uint32_t>& channels_per_buffer, std::uint32_t max_frames) {
    max_frames_ = max_frames;
    std::size_t total = 0;
    for (auto channels : channels_per_buffer) total += std::size_t{channels} * max_frames;
    // Sized in full before any data pointer is taken, as growing it later would leave those
    // pointers dangling.
    storage_.assign(total, 0.0f);
    buffers_.clear();
    std::size_t offset = 0;
    for (auto channels : channels_per_buffer) {
        buffers_.push_back(AudioBuffer{channels, 0, storage_.data() + offset});
        offset += std::size_t{channels} * max_frames;
    }
    slots_ = channel_slots(channels_per_buffer);
}

BufferList BufferSet::shape(std::uint32_t frames) {
    frames = std::min(frames, max_frames_);
    for (auto& buffer : buffers_) buffer.byte_size = 4u * buffer.channels * frames;
    return list();
}

void BufferSet::zero(std::uint32_t frames) {
    for (auto& buffer : shape(frames)) {
        std::fill_n(buffer.data, buffer.byte_size / 4u, 0.0f);
    }
}

void BufferSet::add(ConstBufferList source, std::uint32_t frames) {
    const std::size_t count = std::min(source.size(), buffers_.size());
    for (std::size_t b = 0; b < count; ++b) {
        if (source[b].data == nullptr) continue;
        // Bounded by both byte sizes, so this set must have been shaped for the cycle first:
        // straight after allocate its sizes are 0 and nothing is added.
        const std::size_t samples = std::min<std::size_t>(std::size_t{buffers_[b].channels} * frames,
                                                          std::min(source[b].byte_size, buffers_[b].byte_size) / 4u);
        for (std::size_t i = 0; i < samples; ++i) buffers_[b].data[i] += source[b].data[i];
    }
}

}  // namespace sonmerith::hal::sim::detail
