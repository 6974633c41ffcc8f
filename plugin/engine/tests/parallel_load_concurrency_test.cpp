// Loading spreads its work over a few threads: every filter is deciphered, resampled and
// transformed exactly once, and what the threads build is what one thread would have built.

#include "parallel_for.hpp"
#include "sonmerith/engine/resample_ir.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

namespace sonmerith::engine {
namespace {

TEST(ParallelForConcurrency, EveryIndexRunsExactlyOnceOnABoundedNumberOfThreads) {
    for (std::size_t count : {0u, 1u, 3u, 1000u}) {
        std::vector<std::atomic<int>> calls(count);
        std::mutex threads_mutex;
        std::set<std::thread::id> threads;
        parallel_for(count, [&](std::size_t i) {
            calls[i].fetch_add(1);
            const std::lock_guard lock(threads_mutex);
            threads.insert(std::this_thread::get_id());
        });
        for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(calls[i].load(), 1) << "index " << i << " of " << count;
        EXPECT_LE(threads.size(), std::min<std::size_t>(count, kMaxLoadThreads));
    }
}

TEST(ParallelForConcurrency, AFailureIsRethrownOnceEveryOtherCallHasRun) {
    std::vector<std::atomic<int>> calls(64);
    EXPECT_THROW(parallel_for(calls.size(),
                              [&](std::size_t i) {
                                  calls[i].fetch_add(1);
                                  if (i == 5 || i == 40) throw std::runtime_error("bad filter");
                              }),
                 std::runtime_error);
    for (std::size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(calls[i].load(), 1) << i;
}

// Ten levels at 44.1 kHz: deciphered, resampled and transformed side by side. Each level's
// impulse response through the engine is its own taps resampled on this thread.
TEST(ProfileLoadConcurrency, EveryLevelIsLoadedAsOneThreadWouldLoadIt) {
    testing::TempDir dir;
    const auto levels = test::random_levels(10, 700, 21);
    const auto path = test::write_profile_file(dir, "p.sonmerith", {}, levels);
    for (int intensity : {1, 4, 10}) {
        SCOPED_TRACE(intensity);
        const auto engine = test::create_engine(44100.0f);
        sonmerith_engine_set_intensity(engine.get(), intensity);
        ASSERT_EQ(sonmerith_engine_load_profile(engine.get(), path.c_str()), 1);
        const auto& level = levels[static_cast<std::size_t>(intensity - 1)];
        const auto expected_left = resample_ir(level.left, 48000, 44100);
        const auto expected_right = resample_ir(level.right, 48000, 44100);
        std::vector<float> left(expected_left.size(), 0.0f), right(expected_right.size(), 0.0f);
        left[0] = right[0] = 1.0f;
        sonmerith_engine_process(engine.get(), left.data(), right.data(), static_cast<std::uint32_t>(left.size()));
        for (std::size_t i = 0; i < expected_left.size(); ++i) {
            ASSERT_NEAR(left[i], expected_left[i], 1e-5f) << i;
            ASSERT_NEAR(right[i], expected_right[i], 1e-5f) << i;
        }
        // The engine keeps the filters once, in its convolvers, not the profile's taps as well.
        for (const SonmerithLevel& kept : engine->profile()->levels) {
            EXPECT_TRUE(kept.left.empty());
            EXPECT_TRUE(kept.right.empty());
        }
        EXPECT_EQ(engine->profile()->levels.size(), 10u);
    }
}

}  // namespace
}  // namespace sonmerith::engine
