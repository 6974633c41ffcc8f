// The host's queue for deferred work, timed by a manual host clock.

#include "sonmerith/pluginhost/deferred_work_queue.hpp"
#include "sonmerith/pluginhost/host_clock.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace sonmerith::pluginhost {
namespace {

// Queue items add entries while the test body reads them, so both sides take the mutex; entries()
// returns a copy, which lets a comparison run without the lock.
class Journal {
public:
    void add(std::string entry) {
        std::lock_guard lock(mutex_);
        entries_.push_back(std::move(entry));
    }
    std::vector<std::string> entries() const {
        std::lock_guard lock(mutex_);
        return entries_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> entries_;
};

TEST(DeferredWorkQueueConcurrency, RunsItemsWhenTheHostClockReachesThem) {
    ManualHostClock clock({125, 3});  // a tick is 41.67 ns
    DeferredWorkQueue queue(clock);
    Journal journal;
    // Posted latest first, so the final order can only come from the due times.
    queue.post_after(2'000'000'000, [&] { journal.add("two seconds"); });
    queue.post_after(500'000'000, [&] { journal.add("half a second"); });
    // This item posts another while running, and the wait below has to cover that one too.
    queue.post([&] {
        journal.add("now");
        queue.post([&] { journal.add("posted by an item"); });
    });
    queue.wait_until_idle();
    EXPECT_EQ(journal.entries(), (std::vector<std::string>{"now", "posted by an item"}));
    // Items that are not yet due count as waiting but do not keep the queue from being idle.
    EXPECT_EQ(queue.waiting(), 2U);

    // One nanosecond short of the first deadline, which is 500,000,000 * 3 / 125 = 12,000,000
    // ticks.
    clock.advance_nanoseconds(499'999'999);
    queue.wait_until_idle();
    EXPECT_EQ(journal.entries().size(), 2U) << "not yet due";
    // A single jump to 2,099,999,999 ns passes both deadlines at once.
    clock.advance_nanoseconds(1'600'000'000);
    queue.wait_until_idle();
    EXPECT_EQ(journal.entries(),
              (std::vector<std::string>{"now", "posted by an item", "half a second", "two seconds"}));
    EXPECT_EQ(queue.waiting(), 0U);
}

TEST(DeferredWorkQueueConcurrency, DropsItemsNotYetDueWhenDestroyed) {
    ManualHostClock clock;
    Journal journal;
    {
        // The inner scope destroys the queue before the clock moves past the deadline.
        DeferredWorkQueue queue(clock);
        queue.post_after(1'000'000, [&] { journal.add("later"); });
    }
    clock.advance_nanoseconds(2'000'000);
    EXPECT_TRUE(journal.entries().empty());
}

TEST(HostClock, ConvertsBetweenTicksAndNanosecondsWithTheTimebase) {
    const Timebase timebase{125, 3};
    EXPECT_EQ(ticks_from_nanoseconds(1'000'000'000, timebase), 24'000'000U);
    EXPECT_EQ(nanoseconds_from_ticks(24'000'000, timebase), 1'000'000'000U);
    // 41 * 3 / 125 is 0.98 of a tick.
    EXPECT_EQ(ticks_from_nanoseconds(41, timebase), 0U) << "rounds down";
    // Tripling the largest 64-bit value cannot fit in 64 bits.
    EXPECT_EQ(ticks_from_nanoseconds(~0ULL, {1, 3}), ~0ULL) << "saturates";
}

}  // namespace
}  // namespace sonmerith::pluginhost
