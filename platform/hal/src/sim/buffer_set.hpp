#pragma once

// Storage for one buffer list of a given shape, sized once for the largest cycle so that IO
// cycles never allocate. shape(frames) sets every buffer's byte size for one cycle.

#include "sonmerith/hal/types.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sonmerith::hal::sim::detail {

// Where a channel, counted across buffers, lives.
struct ChannelSlot {
    std::uint32_t buffer = 0;
    std::uint32_t offset = 0;  // channel within the buffer
    std::uint32_t stride = 1;  // channels of the buffer
};

class BufferSet {
public:
    void allocate(const std::vector<std::uint32_t>& channels_per_buffer, std::uint32_t max_frames);

    BufferList shape(std::uint32_t frames);
    void zero(std::uint32_t frames);
    BufferList list() { return {buffers_.data(), buffers_.size()}; }
    std::uint32_t channel_count() const { return static_cast<std::uint32_t>(slots_.size()); }
    const ChannelSlot& slot(std::uint32_t channel) const { return slots_[channel]; }
    float* channel_start(std::uint32_t channel) {
        const auto& s = slots_[channel];
        return buffers_[s.buffer].data + s.offset;
    }
    std::uint32_t stride(std::uint32_t channel) const { return slots_[channel].stride; }
    // Adds `source` (same shape) into this set for `frames` frames.
    void add(ConstBufferList source, std::uint32_t frames);

private:
    std::vector<float> storage_;
    std::vector<AudioBuffer> buffers_;
    std::vector<ChannelSlot> slots_;
    std::uint32_t max_frames_ = 0;
};

// The slots of a buffer list's channels, for lists handed in from outside.
std::vector<ChannelSlot> channel_slots(const std::vector<std::uint32_t>& channels_per_buffer);

}  // namespace sonmerith::hal::sim::detail
