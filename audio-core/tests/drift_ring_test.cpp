/*
 * Checks the ring's bookkeeping on a single thread, one call at a time. Frames carry their own
 * stream index, written by push_sequence and verified by pop_expecting, so a lost, repeated or
 * reordered frame shows up as a wrong value. Overflows and underflows go up once per short call,
 * not once per frame. Recentering moves only the read position and touches neither count.
 */
#include "sonmerith/core/drift_ring.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <numeric>
#include <vector>

namespace sonmerith::core {
namespace {

// Pushes `count` frames whose left sample is their stream index and whose right sample is its
// negative, starting at index `first`.
std::size_t push_sequence(DriftRing& ring, std::uint64_t first, std::size_t count) {
    std::vector<float> left(count), right(count);
    for (std::size_t i = 0; i < count; ++i) {
        // A float holds whole numbers exactly up to 2^24, far above the indexes used here, so the
        // samples can be compared for equality.
        left[i] = static_cast<float>(first + i);
        right[i] = -left[i];
    }
    return ring.push(left, right);
}

// Pops up to `count` frames and checks that they continue the sequence at `first`.
std::size_t pop_expecting(DriftRing& ring, std::uint64_t first, std::size_t count) {
    std::vector<float> left(count, -1.0f), right(count, -1.0f);
    const std::size_t n = ring.pop(left, right);
    // Only the n frames received are compared; a short pop is no failure here, so callers check
    // the returned count.
    for (std::size_t i = 0; i < n; ++i) {
        EXPECT_EQ(left[i], static_cast<float>(first + i)) << "frame " << i;
        EXPECT_EQ(right[i], -static_cast<float>(first + i)) << "frame " << i;
    }
    return n;
}

TEST(DriftRing, OrderIsClampedToSixteenThroughSixteenMillionFrames) {
    // The capacity is 2 to the power of the order, with the order limited to 4 through 24: 0 gives
    // 16 and 30 gives 16777216.
    const std::array<std::pair<unsigned, std::uint64_t>, 5> cases{
        {{0, 16}, {4, 16}, {5, 32}, {17, 131072}, {30, 16777216}}};
    for (const auto& [order, capacity] : cases) {
        DriftRing ring(order);
        EXPECT_EQ(ring.capacity(), capacity) << "order " << order;
        EXPECT_EQ(ring.available(), 0u);
        EXPECT_EQ(ring.overflows(), 0u);
        EXPECT_EQ(ring.underflows(), 0u);
    }
}

TEST(DriftRing, PushBeyondFreeSpaceKeepsTheLeadingFramesAndCountsOnce) {
    DriftRing ring(4);
    ASSERT_EQ(push_sequence(ring, 0, 12), 12u);
    // 12 of 16 slots are taken, so of frames 12..21 only 12..15 fit.
    EXPECT_EQ(push_sequence(ring, 12, 10), 4u);
    EXPECT_EQ(ring.overflows(), 1u);
    EXPECT_EQ(ring.available(), 16u);
    EXPECT_EQ(pop_expecting(ring, 0, 16), 16u);  // frames 0..15: 16..21 were dropped

    ASSERT_EQ(push_sequence(ring, 100, 16), 16u);
    EXPECT_EQ(push_sequence(ring, 116, 3), 0u);  // full ring: nothing stored, one count
    EXPECT_EQ(ring.overflows(), 2u);
    EXPECT_EQ(pop_expecting(ring, 100, 16), 16u);
    EXPECT_EQ(ring.underflows(), 0u);
}

TEST(DriftRing, PopShortOfDemandFillsThePrefixAndCountsOnce) {
    DriftRing ring(12);
    ASSERT_EQ(push_sequence(ring, 0, 100), 100u);
    std::vector<float> left(2048, 7.0f), right(2048, 7.0f);
    EXPECT_EQ(ring.pop(left, right), 100u);
    EXPECT_EQ(ring.underflows(), 1u);
    EXPECT_EQ(left[99], 99.0f);
    EXPECT_EQ(right[99], -99.0f);
    EXPECT_EQ(left[100], 7.0f);  // untouched beyond what was read
    EXPECT_EQ(right[2047], 7.0f);

    EXPECT_EQ(ring.pop(left, right), 0u);  // empty ring: still one count per call
    EXPECT_EQ(ring.underflows(), 2u);
}

TEST(DriftRing, EmptySlicesChangeNothing) {
    DriftRing ring(4);
    // The ring starts full and recenter(0) empties it, so the zero-length pop meets both states
    // without counting an underflow.
    push_sequence(ring, 0, 16);
    EXPECT_EQ(ring.push({}, {}), 0u);
    std::vector<float> none;
    EXPECT_EQ(ring.pop(none, none), 0u);
    ring.recenter(0);
    EXPECT_EQ(ring.pop(none, none), 0u);
    EXPECT_EQ(ring.overflows(), 0u);
    EXPECT_EQ(ring.underflows(), 0u);
}

TEST(DriftRing, FramesSurviveWrappingAroundTheArrays) {
    DriftRing ring(4);
    std::uint64_t written = 0, read = 0;
    // Block sizes that are coprime with the capacity walk the start slot through every value.
    for (int round = 0; round < 40; ++round) {
        // Both counters advance by what the ring really took or gave, so a short push leaves no
        // gap in the numbering. Pushes ask for 9 frames a round on average and pops for 8, so the
        // ring does fill up.
        written += push_sequence(ring, written, 7 + round % 5);
        read += pop_expecting(ring, read, 5 + round % 7);
    }
    EXPECT_EQ(ring.available(), written - read);
    EXPECT_LE(ring.available(), ring.capacity());
}

TEST(DriftRing, RecenterKeepsTheNewestFrames) {
    DriftRing ring(14);
    ASSERT_EQ(push_sequence(ring, 0, 10000), 10000u);
    ring.recenter(4096);
    EXPECT_EQ(ring.available(), 4096u);
    EXPECT_EQ(pop_expecting(ring, 10000 - 4096, 10), 10u);

    ring.recenter(0);
    EXPECT_EQ(ring.available(), 0u);

    EXPECT_EQ(ring.overflows(), 0u);
    EXPECT_EQ(ring.underflows(), 0u);
}

TEST(DriftRing, RecenterKeepsAtMostTheCapacity) {
    DriftRing ring(4);
    ASSERT_EQ(push_sequence(ring, 0, 16), 16u);
    ASSERT_EQ(pop_expecting(ring, 0, 16), 16u);
    ASSERT_EQ(push_sequence(ring, 16, 10), 10u);
    // 26 frames were written and 16 can be kept, so reading restarts at frame 10; frames 10..15
    // had been popped but are still in the arrays.
    ring.recenter(1000);
    EXPECT_EQ(ring.available(), 16u);
    EXPECT_EQ(pop_expecting(ring, 10, 16), 16u);
}

TEST(DriftRing, RecenterBeyondTheWrittenStreamGoesBackToItsStart) {
    DriftRing ring(17);
    ASSERT_EQ(push_sequence(ring, 0, 1000), 1000u);
    ASSERT_EQ(pop_expecting(ring, 0, 600), 600u);
    // Only 1000 frames exist, so the 600 already popped come back along with the 400 unread.
    ring.recenter(4096);
    EXPECT_EQ(ring.available(), 1000u);
    EXPECT_EQ(pop_expecting(ring, 0, 1000), 1000u);
}

}  // namespace
}  // namespace sonmerith::core
