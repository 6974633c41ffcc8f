#include "sonmerith/runtime/channel.hpp"
#include "sonmerith/runtime/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace sonmerith::runtime {
namespace {

// Waits for a result delivered to a `done` continuation.
template <typename T>
struct Delivered {
    std::promise<T> promise;
    std::future<T> future = promise.get_future();
    auto sink() {
        return [this](T value) { promise.set_value(std::move(value)); };
    }
};

TEST(RuntimeConcurrency, BlockingBodiesRunInParallel) {
    constexpr int bodies = 4;
    Runtime runtime({.task_threads = 1, .blocking_threads = bodies});
    // Every body waits for all the others: only bodies running at the same time get past.
    std::latch all_running(bodies);
    std::vector<Delivered<TaskResult<int>>> results(bodies);
    for (int i = 0; i < bodies; ++i) {
        runtime.spawn_blocking(
            [&all_running, i] {
                all_running.arrive_and_wait();
                return i * 10;
            },
            results[static_cast<std::size_t>(i)].sink());
    }
    for (int i = 0; i < bodies; ++i) {
        auto result = results[static_cast<std::size_t>(i)].future.get();
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(*result, i * 10);
    }
}

TEST(RuntimeConcurrency, ThrowingBodyFailsWithItsWhat) {
    Runtime runtime;
    Delivered<TaskResult<std::string>> failed;
    runtime.spawn_blocking([]() -> std::string { throw std::runtime_error("disk on fire"); }, failed.sink());
    auto result = failed.future.get();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().description, "disk on fire");

    Delivered<TaskResult<void>> odd;
    runtime.spawn_blocking([] { throw 42; }, odd.sink());
    auto odd_result = odd.future.get();
    ASSERT_FALSE(odd_result.has_value());
    EXPECT_EQ(odd_result.error().description, unknown_throw_text);
}

TEST(RuntimeConcurrency, BodiesQueuedAtShutdownFailWithTheFixedText) {
    std::latch release(1);
    std::latch first_running(1);
    Delivered<TaskResult<int>> first;
    Delivered<TaskResult<int>> queued;
    {
        Runtime runtime({.task_threads = 1, .blocking_threads = 1});
        runtime.spawn_blocking(
            [&] {
                first_running.count_down();
                release.wait();
                return 1;
            },
            first.sink());
        first_running.wait();
        // The pool's one thread is busy: this body stays queued.
        runtime.spawn_blocking([] { return 2; }, queued.sink());
        // The first body ends only once shutdown has begun, so the second is still queued.
        std::thread releaser([&] {
            while (!runtime.is_shut_down()) std::this_thread::yield();
            release.count_down();
        });
        runtime.shutdown();
        releaser.join();
        // After shutdown a new body fails at once, on this thread.
        bool ran_inline = false;
        runtime.spawn_blocking([] { return 3; },
                               [&](TaskResult<int> late) {
                                   ran_inline = true;
                                   ASSERT_FALSE(late.has_value());
                                   EXPECT_EQ(late.error().description, shutdown_text);
                               });
        EXPECT_TRUE(ran_inline);
    }
    auto first_result = first.future.get();
    ASSERT_TRUE(first_result.has_value());
    EXPECT_EQ(*first_result, 1);
    auto queued_result = queued.future.get();
    ASSERT_FALSE(queued_result.has_value());
    EXPECT_EQ(queued_result.error().description, shutdown_text);
}

TEST(RuntimeConcurrency, LongBodiesNeverTakeTheShortLanesThreads) {
    constexpr int long_threads = 2;
    constexpr int long_bodies = 6;  // two running, four waiting for the long lane
    std::latch release(1);
    std::latch long_running(long_threads);
    std::vector<Delivered<TaskResult<int>>> held(long_bodies);
    Delivered<TaskResult<int>> queued_at_shutdown;
    {
        Runtime runtime({.task_threads = 1, .blocking_threads = 1, .long_threads = long_threads});
        for (int i = 0; i < long_bodies; ++i) {
            runtime.spawn_blocking(
                [&, i] {
                    if (i < long_threads) long_running.count_down();
                    release.wait();
                    return i;
                },
                held[static_cast<std::size_t>(i)].sink(), Lane::Long);
        }
        long_running.wait();
        // The short lane's one thread is free, however many long bodies run or wait; twice,
        // so that the first did not just happen to find the thread before the long ones.
        for (int round = 0; round < 2; ++round) {
            Delivered<TaskResult<int>> short_body;
            runtime.spawn_blocking([round] { return 100 + round; }, short_body.sink());
            auto answer = short_body.future.get();
            ASSERT_TRUE(answer.has_value());
            EXPECT_EQ(*answer, 100 + round);
        }
        // Both lanes are failed at shutdown alike: a long body still waiting answers the text.
        runtime.spawn_blocking([] { return -1; }, queued_at_shutdown.sink(), Lane::Long);
        std::thread releaser([&] {
            while (!runtime.is_shut_down()) std::this_thread::yield();
            release.count_down();
        });
        runtime.shutdown();
        releaser.join();
    }
    for (int i = 0; i < long_threads; ++i) {
        auto ran = held[static_cast<std::size_t>(i)].future.get();
        ASSERT_TRUE(ran.has_value());
        EXPECT_EQ(*ran, i);
    }
    for (int i = long_threads; i < long_bodies; ++i) {
        auto dropped = held[static_cast<std::size_t>(i)].future.get();
        ASSERT_FALSE(dropped.has_value());
        EXPECT_EQ(dropped.error().description, shutdown_text);
    }
    auto late = queued_at_shutdown.future.get();
    ASSERT_FALSE(late.has_value());
    EXPECT_EQ(late.error().description, shutdown_text);
}

TEST(RuntimeConcurrency, ThrowingTaskDoesNotEndTheRuntime) {
    Runtime runtime({.task_threads = 1, .blocking_threads = 1});
    runtime.spawn([] { throw std::logic_error("task broke"); });
    std::promise<int> after;
    runtime.spawn([&] { after.set_value(7); });
    EXPECT_EQ(after.get_future().get(), 7);
}

TEST(RuntimeConcurrency, TimersFireAndCancelledOnesNever) {
    Runtime runtime({.task_threads = 1, .blocking_threads = 1});
    // The one task thread is held, so both timers are due before either handler can run: the
    // cancel wins whatever the scheduling.
    std::latch hold(1);
    runtime.spawn([&] { hold.wait(); });
    std::atomic<int> cancelled_runs{0};
    auto cancelled = runtime.after(std::chrono::milliseconds(0), [&] { ++cancelled_runs; });
    cancelled.cancel();
    cancelled.cancel();  // twice is harmless
    std::promise<void> fired;
    runtime.after(std::chrono::milliseconds(0), [&] { fired.set_value(); });
    hold.count_down();
    fired.get_future().wait();
    // Handlers run in the order they became ready; the cancelled one was ready first.
    std::promise<void> drained;
    runtime.spawn([&] { drained.set_value(); });
    drained.get_future().wait();
    EXPECT_EQ(cancelled_runs.load(), 0);
}

TEST(RuntimeConcurrency, PendingTimerAtShutdownNeverFires) {
    std::atomic<bool> fired{false};
    TimerHandle handle;
    {
        Runtime runtime;
        handle = runtime.after(std::chrono::hours(1), [&] { fired = true; });
    }
    handle.cancel();  // the runtime is gone: harmless
    EXPECT_FALSE(fired.load());
}

TEST(ChannelConcurrency, SendToClosedChannelFailsWithoutBlocking) {
    auto [sender, receiver] = bounded_channel<int>(1);
    ASSERT_TRUE(sender.send(1).has_value());  // now full
    receiver.close();
    // Full and closed: a blocking send would wait for ever; it must fail at once.
    auto result = std::async(std::launch::async, [&sender = sender] { return sender.send(2); });
    ASSERT_EQ(result.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(result.get(), std::unexpected(ChannelClosed{}));
    EXPECT_EQ(sender.try_send(3), std::unexpected(ChannelClosed{}));
    // What was queued before the close can still be received.
    EXPECT_EQ(receiver.try_recv(), 1);
}

TEST(ChannelConcurrency, SenderBlockedOnFullChannelFailsWhenReceiverCloses) {
    auto [sender, receiver] = bounded_channel<int>(1);
    ASSERT_TRUE(sender.send(1).has_value());
    std::promise<void> started;
    auto blocked = std::async(std::launch::async, [&sender = sender, &started] {
        started.set_value();
        return sender.send(2);
    });
    started.get_future().get();
    receiver.close();
    EXPECT_EQ(blocked.get(), std::unexpected(ChannelClosed{}));
}

TEST(ChannelConcurrency, ValuesArriveInOrderAndTheEndFollowsTheLastSender) {
    auto [sender, receiver] = bounded_channel<int>(4);
    std::thread producer([sender = std::move(sender)]() mutable {
        for (int i = 0; i < 1000; ++i) ASSERT_TRUE(sender.send(i).has_value());
    });
    for (int i = 0; i < 1000; ++i) EXPECT_EQ(receiver.recv(), i);
    producer.join();
    EXPECT_EQ(receiver.recv(), std::nullopt);
}

TEST(ChannelConcurrency, AsyncReceiveRunsOnTheRuntime) {
    Runtime runtime({.task_threads = 1, .blocking_threads = 1});
    auto [sender, receiver] = oneshot_channel<std::optional<std::string>>();
    std::promise<std::optional<std::optional<std::string>>> got;
    receiver.recv_async(runtime,
                        [&](std::optional<std::optional<std::string>> value) { got.set_value(std::move(value)); });
    std::thread([sender = std::move(sender)]() mutable {
        ASSERT_TRUE(std::move(sender).send(std::string("/tmp/x")).has_value());
    }).join();
    auto value = got.get_future().get();
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(**value, "/tmp/x");

    // A sender dropped without sending ends the wait with nothing.
    auto [dropped, waiting] = oneshot_channel<int>();
    std::promise<std::optional<int>> end;
    waiting.recv_async(runtime, [&](std::optional<int> v) { end.set_value(v); });
    {
        auto gone = std::move(dropped);
    }
    EXPECT_EQ(end.get_future().get(), std::nullopt);
}

}  // namespace
}  // namespace sonmerith::runtime
