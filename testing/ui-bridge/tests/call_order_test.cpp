// A page's calls start in the order it numbered them, whatever order their requests come in;
// a call the page lost, or one it made before it started leaving, is not waited for; a held call
// says so before it waits, so the calls after it go on.

#include "call_order.hpp"
#include "command_hold.hpp"

#include "sonmerith/testing/eventually.hpp"
#include "sonmerith/testing/thread_state.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using sonmerith::uibridge::CallOrder;
using sonmerith::uibridge::CommandHold;

class CallOrderConcurrency : public ::testing::Test {
protected:
    // A call of `document` numbered `number` on a thread of its own: it waits for its turn,
    // writes down that it started, and lets the next one go.
    void arrive(const std::string& document, std::uint64_t number) {
        threads_.emplace_back([this, document, number] {
            order_.wait_turn(document, number);
            {
                std::lock_guard lock(mutex_);
                started_.push_back(document + "#" + std::to_string(number));
            }
            order_.started(document, number);
        });
    }

    // Arrives, then waits until the call's thread waits for its turn (it cannot have started).
    void arrive_and_wait(const std::string& document, std::uint64_t number) {
        std::atomic<pid_t> id{0};
        threads_.emplace_back([this, document, number, &id] {
            id = sonmerith::testing::this_thread_id();
            order_.wait_turn(document, number);
            {
                std::lock_guard lock(mutex_);
                started_.push_back(document + "#" + std::to_string(number));
            }
            order_.started(document, number);
        });
        ASSERT_TRUE(
            sonmerith::testing::eventually([&] { return id != 0 && sonmerith::testing::thread_is_blocked(id); }));
    }

    std::vector<std::string> started() {
        std::lock_guard lock(mutex_);
        return started_;
    }

    void join() {
        for (auto& thread : threads_) thread.join();
        threads_.clear();
    }

    void TearDown() override { join(); }

    CallOrder order_;
    std::mutex mutex_;
    std::vector<std::string> started_;
    std::vector<std::thread> threads_;
};

TEST_F(CallOrderConcurrency, APagesCallsStartInTheirOrderWhateverOrderTheyComeIn) {
    for (std::uint64_t number = 5; number >= 2; --number) arrive_and_wait("page", number);
    EXPECT_EQ(started(), std::vector<std::string>{});
    arrive("page", 1);
    join();
    EXPECT_EQ(started(), (std::vector<std::string>{"page#1", "page#2", "page#3", "page#4", "page#5"}));
}

TEST_F(CallOrderConcurrency, EachDocumentKeepsItsOwnOrder) {
    arrive_and_wait("a", 2);
    arrive("b", 1);
    arrive("b", 2);
    ASSERT_TRUE(sonmerith::testing::eventually([&] { return started().size() == 2; }));
    EXPECT_EQ(started(), (std::vector<std::string>{"b#1", "b#2"}));
    arrive("a", 1);
    join();
    EXPECT_EQ(started(), (std::vector<std::string>{"b#1", "b#2", "a#1", "a#2"}));
}

TEST_F(CallOrderConcurrency, ACallThePageLostIsNotWaitedFor) {
    arrive_and_wait("page", 2);
    order_.lost("page", 1);
    join();
    EXPECT_EQ(started(), std::vector<std::string>{"page#2"});
}

TEST_F(CallOrderConcurrency, ALeavingPagesCallsDoNotWaitForTheOnesItMadeBeforeButKeepTheirOrder) {
    arrive_and_wait("page", 5);
    arrive_and_wait("page", 4);
    // Calls 1 to 3 were made before the page left and may never come; 4 and 5 were made after.
    order_.leaving("page", 3);
    join();
    EXPECT_EQ(started(), (std::vector<std::string>{"page#4", "page#5"}));
}

TEST_F(CallOrderConcurrency, AHeldCallSaysSoBeforeItWaitsAndOnlyThen) {
    CommandHold hold;
    int said = 0;
    {
        const auto turn = hold.wait_turn("free", [&] { ++said; });
    }
    EXPECT_EQ(said, 0);

    ASSERT_TRUE(hold.hold("slow"));
    std::atomic<bool> through{false};
    std::thread held([&] {
        const auto turn = hold.wait_turn("slow", [&] { order_.started("page", 1); });
        through = true;
    });
    // The held call has let the page's next call start while it still waits.
    arrive("page", 2);
    ASSERT_TRUE(sonmerith::testing::eventually([&] { return started().size() == 1; }));
    EXPECT_FALSE(through);
    ASSERT_TRUE(hold.release("slow"));
    held.join();
    EXPECT_TRUE(through);
    EXPECT_EQ(started(), std::vector<std::string>{"page#2"});
}

}  // namespace
