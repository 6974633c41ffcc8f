/*
 * Passes two-channel float audio from a pushing thread to a popping one without locks. Both
 * positions count samples upwards and are masked only to find a slot, so their difference is the
 * fill. Each side publishes its position after copying, and the other side's acquire load makes
 * that copy visible.
 */
#include "sonmerith/core/drift_ring.hpp"

#include <algorithm>
#include <cstring>

namespace sonmerith::core {

// A power-of-two capacity lets the mask replace a modulo: 1024 slots give mask 1023.
DriftRing::DriftRing(unsigned order)
    : capacity_(std::uint64_t{1} << std::clamp(order, kMinOrder, kMaxOrder)),
      mask_(capacity_ - 1),
      left_(std::make_unique<float[]>(capacity_)),
      right_(std::make_unique<float[]>(capacity_)) {}

// The slots of a block are contiguous except where the block wraps past the end of the array,
// so each copy is at most two memcpy calls.
void DriftRing::copy_in(std::uint64_t position, std::span<const float> source, float* channel) const {
    const std::size_t start = position & mask_;
    // With 1024 slots, a block of 100 at position 2000 starts at slot 976: 48 samples fit before
    // the end and 52 go to slot 0.
    const std::size_t first = std::min<std::size_t>(source.size(), capacity_ - start);
    std::memcpy(channel + start, source.data(), first * sizeof(float));
    std::memcpy(channel, source.data() + first, (source.size() - first) * sizeof(float));
}

void DriftRing::copy_out(std::uint64_t position, const float* channel, std::span<float> destination) const {
    const std::size_t start = position & mask_;
    const std::size_t first = std::min<std::size_t>(destination.size(), capacity_ - start);
    std::memcpy(destination.data(), channel + start, first * sizeof(float));
    std::memcpy(destination.data() + first, channel, (destination.size() - first) * sizeof(float));
}

std::size_t DriftRing::push(std::span<const float> left, std::span<const float> right) {
    std::size_t n = std::min(left.size(), right.size());
    if (n == 0) return 0;

    const std::uint64_t write = write_position_.load(std::memory_order_relaxed);
    const std::uint64_t read = read_position_.load(std::memory_order_acquire);
    const std::uint64_t fill = write - read;
    // Without the test, a fill above the capacity would wrap to a huge free count.
    const std::uint64_t free = fill > capacity_ ? 0 : capacity_ - fill;
    if (n > free) {
        // Counts calls, not samples. The end of the new block is dropped and unread samples stay.
        overflows_.fetch_add(1, std::memory_order_relaxed);
        n = static_cast<std::size_t>(free);
    }
    if (n == 0) return 0;

    copy_in(write, left.first(n), left_.get());
    copy_in(write, right.first(n), right_.get());
    // Stored after both copies, so the reader cannot see the new position before the samples.
    write_position_.store(write + n, std::memory_order_release);
    return n;
}

std::size_t DriftRing::pop(std::span<float> left, std::span<float> right) {
    const std::size_t m = std::min(left.size(), right.size());
    if (m == 0) return 0;

    const std::uint64_t read = read_position_.load(std::memory_order_relaxed);
    const std::uint64_t write = write_position_.load(std::memory_order_acquire);
    const std::uint64_t fill = write - read;
    // Counted before the empty return, so a pop that gets nothing counts too.
    if (fill < m) underflows_.fetch_add(1, std::memory_order_relaxed);
    // On a short pop, the rest of the destination keeps its old contents.
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(m, fill));
    if (n == 0) return 0;

    copy_out(read, left_.get(), left.first(n));
    copy_out(read, right_.get(), right.first(n));
    read_position_.store(read + n, std::memory_order_release);
    return n;
}

std::uint64_t DriftRing::available() const {
    // Read is loaded before write: the other way round, a pop in between could carry read past the
    // older write value and wrap the difference.
    const std::uint64_t read = read_position_.load(std::memory_order_acquire);
    const std::uint64_t write = write_position_.load(std::memory_order_acquire);
    return std::min(capacity_, write - read);
}

// Leaves the newest samples up to the target unread: write 1000 and target 256 put read at 744. It
// stores the position pop also stores, so it must not run alongside pop.
void DriftRing::recenter(std::uint64_t target) {
    const std::uint64_t keep = std::min(target, capacity_);
    const std::uint64_t write = write_position_.load(std::memory_order_acquire);
    read_position_.store(write >= keep ? write - keep : 0, std::memory_order_release);
}

}  // namespace sonmerith::core
