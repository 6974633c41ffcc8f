/*
 * Keeps played samples in two places per channel, under one mutex: a ring addressed by absolute
 * device position, and an optional recording that grows up to a limit. A write first brings the
 * ring's valid range up to its position and mixes its samples in, then adds the same samples to
 * the recording. Listening reads the ring alone, with positions outside the valid range skipped.
 * configure has to run first, because until then there are no channels and writes and reads fall
 * through.
 */
#include "tape.hpp"

#include <algorithm>
#include <cmath>

namespace sonmerith::hal::sim::detail {

namespace {

// The mask works as a modulo because ring_frames is a power of two: position 262145 lands in slot
// 1, and -1 in slot 262143.
std::size_t ring_index(std::int64_t position) { return static_cast<std::size_t>(position & (Tape::ring_frames - 1)); }

}  // namespace

// Drops all rings and recordings, but leaves the recording switch as it was.
void Tape::configure(std::uint32_t channels, std::size_t record_limit) {
    std::lock_guard lock(mutex_);
    channels_.clear();
    channels_.resize(channels);
    for (auto& channel : channels_) channel.ring.reset(new float[ring_frames]);
    record_limit_ = record_limit;
    recording_start_ = -1;
}

void Tape::set_recording(bool on) {
    std::lock_guard lock(mutex_);
    recording_ = on;
}

void Tape::write(std::uint32_t channel_index, std::int64_t position, const float* samples, std::size_t stride,
                 std::uint32_t frames) {
    std::lock_guard lock(mutex_);
    if (channel_index >= channels_.size() || frames == 0) return;
    Channel& channel = channels_[channel_index];

    // Ring: clear what lies between the last write and this one, then add.
    if (channel.high == channel.low) channel.low = channel.high = position;
    if (position > channel.high) {
        // After a gap longer than the ring, one pass over the slots is enough. With high 1000 and
        // position 1500, slots 1000 to 1499 are zeroed.
        const std::int64_t from = std::max(channel.high, position - ring_frames);
        for (std::int64_t p = from; p < position; ++p) channel.ring[ring_index(p)] = 0.0f;
        channel.high = position;
    }
    const std::int64_t end = position + frames;
    // A block longer than the ring keeps only its tail.
    for (std::int64_t p = std::max(position, end - ring_frames); p < end; ++p) {
        const float sample = samples[static_cast<std::size_t>(p - position) * stride];
        float& slot = channel.ring[ring_index(p)];
        // Slots outside [low, high) hold stale or uninitialised data and are overwritten. With
        // high 1500, a write of 1400 to 1599 adds up to 1499 and replaces from 1500, so high must
        // not move before the loop ends.
        slot = (p < channel.high && p >= channel.low) ? slot + sample : sample;
    }
    channel.high = std::max(channel.high, end);
    // With high at 300000, low is at least 37856.
    channel.low = std::max(std::min(channel.low, position), channel.high - ring_frames);

    // Recording: from the first write on, padded with silence, up to the limit.
    if (!recording_) return;
    // Shared by all channels, so index 0 means the same position in each recording.
    if (recording_start_ < 0) recording_start_ = position;
    if (position < recording_start_) return;
    const auto offset = static_cast<std::size_t>(position - recording_start_);
    if (offset >= record_limit_) return;
    // With a limit of 1000 and offset 900, a block of 512 frames records 100.
    const std::size_t count = std::min<std::size_t>(frames, record_limit_ - offset);
    auto& recording = channel.recording;
    if (recording.size() < offset + count) recording.resize(offset + count, 0.0f);
    for (std::size_t i = 0; i < count; ++i) recording[offset + i] += samples[i * stride];
}

void Tape::listen(std::uint32_t channel_index, double first, double slope, std::int64_t delay, float gain,
                  float* destination, std::size_t stride, std::uint32_t frames) const {
    std::lock_guard lock(mutex_);
    if (channel_index >= channels_.size()) return;
    const Channel& channel = channels_[channel_index];
    for (std::uint32_t i = 0; i < frames; ++i) {
        const std::int64_t p = std::llround(first + slope * i) - delay;
        if (p >= channel.low && p < channel.high) {
            destination[i * stride] += gain * channel.ring[ring_index(p)];
        }
    }
}

std::vector<float> Tape::recorded(std::uint32_t channel) const {
    std::lock_guard lock(mutex_);
    if (channel >= channels_.size()) return {};
    return channels_[channel].recording;
}

std::int64_t Tape::recording_start() const {
    std::lock_guard lock(mutex_);
    return recording_start_;
}

void Tape::clear_recording() {
    std::lock_guard lock(mutex_);
    for (auto& channel : channels_) channel.recording.clear();
    recording_start_ = -1;
}

}  // namespace sonmerith::hal::sim::detail
