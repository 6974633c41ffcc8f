#include "sonmerith/core/drift_ring.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <random>
#include <span>
#include <thread>
#include <utility>
#include <vector>

namespace sonmerith::core {
namespace {

// The producer numbers every frame of its stream (left = index, right = −index) and records
// which frames it had to drop. The consumer records everything it receives. Afterwards the
// received stream must be exactly the produced stream minus the dropped frames: nothing lost
// without an overflow count, nothing duplicated, nothing torn between the two channels.
TEST(DriftRingConcurrency, ProducerAndConsumerThreadsLoseNothingUncounted) {
    constexpr std::uint64_t kFrames = 2'000'000;  // exact in a float: below 2^24
    DriftRing ring(10);

    std::atomic<bool> producer_done{false};
    std::vector<std::pair<std::uint64_t, std::uint64_t>> dropped;  // [from, to)
    std::uint64_t short_pushes = 0;
    std::vector<float> received;
    received.reserve(kFrames);
    std::uint64_t short_pops = 0;
    bool torn = false;

    std::thread producer([&] {
        std::mt19937 rng(1);
        std::uniform_int_distribution<std::size_t> block(1, 700);
        std::vector<float> left(700), right(700);
        std::uint64_t next = 0;
        while (next < kFrames) {
            const std::size_t n = std::min<std::uint64_t>(block(rng), kFrames - next);
            for (std::size_t i = 0; i < n; ++i) {
                left[i] = static_cast<float>(next + i);
                right[i] = -left[i];
            }
            const std::size_t stored = ring.push(std::span(left).first(n), std::span(right).first(n));
            next += n;
            if (stored < n) {
                ++short_pushes;
                dropped.emplace_back(next - n + stored, next);
                // Let the consumer drain half the ring, as the device clocks would, so that the
                // stream keeps flowing however the two threads happen to be scheduled.
                while (ring.available() > ring.capacity() / 2) std::this_thread::yield();
            }
        }
        producer_done.store(true, std::memory_order_release);
    });

    std::thread consumer([&] {
        std::mt19937 rng(2);
        std::uniform_int_distribution<std::size_t> block(1, 700);
        std::vector<float> left(700), right(700);
        for (;;) {
            // Read the flag before popping: once it is set, an empty pop means the end.
            const bool done = producer_done.load(std::memory_order_acquire);
            const std::size_t m = block(rng);
            EXPECT_LE(ring.available(), ring.capacity());
            const std::size_t n = ring.pop(std::span(left).first(m), std::span(right).first(m));
            if (n < m) {
                ++short_pops;
                std::this_thread::yield();
            }
            for (std::size_t i = 0; i < n; ++i) {
                torn |= right[i] != -left[i];
                received.push_back(left[i]);
            }
            if (done && n == 0) break;
        }
    });

    producer.join();
    consumer.join();

    EXPECT_FALSE(torn);
    EXPECT_EQ(ring.overflows(), short_pushes);
    EXPECT_EQ(ring.underflows(), short_pops);
    EXPECT_GT(short_pushes, 0u) << "the test should exercise overflow";
    EXPECT_GT(short_pops, 0u) << "the test should exercise underflow";
    EXPECT_GT(received.size(), kFrames / 20) << "the test should carry a real stream";

    std::vector<float> expected;
    expected.reserve(kFrames);
    auto drop = dropped.begin();
    for (std::uint64_t k = 0; k < kFrames; ++k) {
        if (drop != dropped.end() && k >= drop->first) {
            k = drop->second - 1;
            ++drop;
            continue;
        }
        expected.push_back(static_cast<float>(k));
    }
    ASSERT_EQ(received.size(), expected.size());
    EXPECT_TRUE(received == expected) << "frames reordered, duplicated or lost";
}

}  // namespace
}  // namespace sonmerith::core
