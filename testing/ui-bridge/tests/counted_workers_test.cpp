// The bridge's worker count: a connection on a worker counts as busy, one waiting for a worker
// counts as queued, and both counts return to zero once the work is done.

#include "counted_workers.hpp"

#include <gtest/gtest.h>

#include <future>

namespace {

using sonmerith::uibridge::CountedWorkers;

TEST(CountedWorkersConcurrency, CountsTheBusyWorkerAndTheWaitingConnection) {
    CountedWorkers workers(1);
    std::promise<void> first_started;
    std::promise<void> release_first;
    std::shared_future<void> released = release_first.get_future().share();
    std::promise<void> second_ran;

    workers.enqueue([&first_started, released] {
        first_started.set_value();
        released.wait();
    });
    first_started.get_future().wait();
    workers.enqueue([&second_ran] { second_ran.set_value(); });

    EXPECT_EQ(workers.threads(), 1u);
    EXPECT_EQ(workers.busy(), 1);
    EXPECT_EQ(workers.queued(), 1);

    release_first.set_value();
    second_ran.get_future().wait();
    workers.shutdown();  // joins the worker: every job has returned
    EXPECT_EQ(workers.busy(), 0);
    EXPECT_EQ(workers.queued(), 0);
}

}  // namespace
