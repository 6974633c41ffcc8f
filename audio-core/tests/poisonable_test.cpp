/*
 * Checks a lock that owns its value and remembers when a holder left by an exception. After that
 * lock and try_lock answer Poisoned, while lock_anyway still gives access.
 */
#include "sonmerith/core/poisonable.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

namespace sonmerith::core {
namespace {

TEST(Poisonable, LockGivesTheValue) {
    Poisonable<int> cell(41);
    {
        auto guard = cell.lock();
        ASSERT_TRUE(guard.has_value());
        **guard += 1;
    }
    EXPECT_EQ(*cell.lock_anyway(), 42);
    EXPECT_FALSE(cell.is_poisoned());
}

TEST(Poisonable, AHolderThatFailsPoisonsTheLock) {
    Poisonable<int> cell(1);
    try {
        auto guard = cell.lock_anyway();
        *guard = 2;
        // Leaving the block by an exception destroys the guard during unwinding, and that is what
        // poisons the lock.
        throw std::runtime_error("holder failed");
    } catch (const std::runtime_error&) {
    }
    auto locked = cell.lock();
    ASSERT_FALSE(locked.has_value());
    EXPECT_EQ(locked.error(), LockError::Poisoned);
    EXPECT_EQ(*cell.lock_anyway(), 2);  // the state is handed out as the holder left it
    auto tried = cell.try_lock();
    ASSERT_FALSE(tried.has_value());
    EXPECT_EQ(tried.error(), LockError::Poisoned);
}

TEST(Poisonable, TryLockNeverWaits) {
    Poisonable<int> cell(0);
    auto held = cell.lock_anyway();
    // The attempt comes from a second thread while this one keeps its guard until after the join.
    std::thread other([&] {
        auto tried = cell.try_lock();
        ASSERT_FALSE(tried.has_value());
        EXPECT_EQ(tried.error(), LockError::WouldBlock);
    });
    other.join();
}

TEST(PoisonableConcurrency, SerialisesHolders) {
    Poisonable<long> counter(0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            // The temporary guard lives to the end of the statement, so each increment happens
            // under the lock.
            for (int i = 0; i < 10000; ++i) ++*counter.lock_anyway();
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(*counter.lock_anyway(), 40000);
}

}  // namespace
}  // namespace sonmerith::core
