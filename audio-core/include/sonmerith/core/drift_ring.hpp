#pragma once

// A lock-free stereo ring of 32-bit float samples between exactly one producer thread (the
// virtual device's callback) and exactly one consumer thread (the output device's callback).
//
// Frame k of the stream lives in slot k & mask of both channel arrays. The write and read
// positions count every frame ever written and read, so they never wrap; their difference is
// the fill, which never exceeds the capacity. Each side publishes its position with release
// order after touching the samples it covers and loads the other side's position with acquire
// order before touching them, so no lock is needed.
//
// Real-time safe after construction: no allocation, no lock, no system call; every operation
// is O(frames). Holders share the ring through std::shared_ptr; the consumer keeps its own
// reference for the length of each callback.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace sonmerith::core {

class DriftRing {
public:
    static constexpr unsigned kMinOrder = 4;
    static constexpr unsigned kMaxOrder = 24;

    // 2^clamp(order, 4, 24) zeroed frames per channel; positions and counters start at 0.
    explicit DriftRing(unsigned order);

    DriftRing(const DriftRing&) = delete;
    DriftRing& operator=(const DriftRing&) = delete;

    // Producer side. Stores min(left.size(), free space) frames and returns how many. A call
    // that cannot store the whole block counts one overflow and keeps its leading frames.
    // `right` must be at least as long as `left`; only the frames both hold are considered.
    std::size_t push(std::span<const float> left, std::span<const float> right);

    // Consumer side. Reads up to left.size() frames and returns how many; destination frames
    // beyond that are left untouched. A call that finds fewer frames than asked for counts one
    // underflow. `right` must be at least as long as `left`; only the frames both hold are
    // considered.
    std::size_t pop(std::span<float> left, std::span<float> right);

    // Consumer side: min(capacity, write position − read position).
    std::uint64_t available() const;

    // Consumer side: moves the read position so that min(target, capacity) frames remain, or to
    // the start of the stream when fewer were ever written. Counters are untouched. Moving the
    // read position back while the producer runs could hand out slots being overwritten; the
    // bridge only calls it to skip the oldest frames, or while both callbacks are stopped.
    void recenter(std::uint64_t target);

    // Calls of push that stored fewer frames than given, and calls of pop that found fewer
    // than asked for. Readable from any thread.
    std::uint64_t overflows() const { return overflows_.load(std::memory_order_relaxed); }
    std::uint64_t underflows() const { return underflows_.load(std::memory_order_relaxed); }

    std::uint64_t capacity() const { return capacity_; }

private:
    void copy_in(std::uint64_t position, std::span<const float> source, float* channel) const;
    void copy_out(std::uint64_t position, const float* channel, std::span<float> destination) const;

    const std::uint64_t capacity_;
    const std::uint64_t mask_;
    const std::unique_ptr<float[]> left_;
    const std::unique_ptr<float[]> right_;

    // Each position on its own cache line: the two callbacks run on different cores.
    alignas(64) std::atomic<std::uint64_t> write_position_{0};
    alignas(64) std::atomic<std::uint64_t> read_position_{0};
    alignas(64) std::atomic<std::uint64_t> overflows_{0};
    std::atomic<std::uint64_t> underflows_{0};
};

}  // namespace sonmerith::core
