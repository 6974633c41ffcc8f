#include "sonmerith/runtime/runtime.hpp"

#include <fmt/core.h>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace sonmerith::runtime {

struct TimerState {
    explicit TimerState(asio::io_context& io) : timer(io) {}
    asio::steady_timer timer;
    std::mutex mutex;  // guards the timer object, which Asio does not make thread-safe
    std::atomic<bool> cancelled{false};
};

void TimerHandle::cancel() {
    auto state = state_.lock();
    if (!state) return;  // fired, cancelled or the runtime is gone
    state->cancelled.store(true);
    std::lock_guard lock(state->mutex);
    state->timer.cancel();
}

// Each blocking pool is a queue of jobs served by its own threads rather than an Asio pool: a
// job still queued at shutdown must be failed, not silently destroyed, and Asio gives no way
// to walk its queue.
struct BlockingJob {
    std::move_only_function<void()> run;
    std::move_only_function<void()> dropped;
};

struct BlockingPool {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<BlockingJob> queue;
    std::vector<std::thread> threads;
};

struct Runtime::Impl {
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
    std::vector<std::thread> task_threads;

    BlockingPool short_pool;
    BlockingPool long_pool;
    std::atomic<bool> stopping{false};  // set under both pools' locks
    std::once_flag shut_down_once;

    // Pending timers, cancelled at shutdown so that none outlives the io_context.
    std::mutex timers_mutex;
    std::vector<std::weak_ptr<TimerState>> timers;

    BlockingPool& pool(Lane lane) { return lane == Lane::Long ? long_pool : short_pool; }
    void start_pool(BlockingPool& pool, unsigned threads);
};

void Runtime::Impl::start_pool(BlockingPool& pool, unsigned threads) {
    for (unsigned i = 0; i < std::max(threads, 1u); ++i) {
        pool.threads.emplace_back([this, &pool] {
            for (;;) {
                BlockingJob job;
                {
                    std::unique_lock lock(pool.mutex);
                    pool.changed.wait(lock, [&] { return stopping.load() || !pool.queue.empty(); });
                    if (stopping.load()) return;  // what is left is failed by shutdown()
                    job = std::move(pool.queue.front());
                    pool.queue.pop_front();
                }
                job.run();
            }
        });
    }
}

namespace {

void report_task_failure(const char* what) noexcept {
    std::fputs(fmt::format("[sonmerith runtime] task failed: {}\n", what).c_str(), stderr);
}

}  // namespace

Runtime::Runtime(RuntimeOptions options) : impl_(std::make_unique<Impl>()) {
    unsigned tasks = options.task_threads == 0 ? 1 : options.task_threads;
    for (unsigned i = 0; i < tasks; ++i) {
        impl_->task_threads.emplace_back([io = &impl_->io] {
            // Handlers never throw (every one is wrapped), so run() returns only when stopped.
            io->run();
        });
    }
    impl_->start_pool(impl_->short_pool, options.blocking_threads);
    impl_->start_pool(impl_->long_pool, options.long_threads);
}

Runtime::~Runtime() { shutdown(); }

bool Runtime::is_shut_down() const { return impl_->stopping.load(); }

void Runtime::shutdown() {
    std::call_once(impl_->shut_down_once, [this] {
        std::deque<BlockingJob> left_short;
        std::deque<BlockingJob> left_long;
        {
            std::scoped_lock lock(impl_->short_pool.mutex, impl_->long_pool.mutex);
            impl_->stopping.store(true);
            left_short.swap(impl_->short_pool.queue);
            left_long.swap(impl_->long_pool.queue);
        }
        impl_->short_pool.changed.notify_all();
        impl_->long_pool.changed.notify_all();
        // Running bodies finish (their results are handed to tasks while the task threads
        // still run); queued ones are failed with the fixed text.
        for (auto* pool : {&impl_->short_pool, &impl_->long_pool}) {
            for (auto& thread : pool->threads) thread.join();
        }
        for (auto& job : left_short) job.dropped();
        for (auto& job : left_long) job.dropped();
        {
            std::lock_guard lock(impl_->timers_mutex);
            for (auto& weak : impl_->timers) {
                if (auto state = weak.lock()) {
                    state->cancelled.store(true);
                    std::lock_guard timer_lock(state->mutex);
                    state->timer.cancel();
                }
            }
            impl_->timers.clear();
        }
        impl_->work.reset();
        // Queued tasks run to the end; new spawns are refused from here on.
        for (auto& thread : impl_->task_threads) {
            if (thread.get_id() == std::this_thread::get_id()) {
                thread.detach();  // shutdown from inside a task: the thread ends by itself
            } else {
                thread.join();
            }
        }
    });
}

bool Runtime::spawn(std::move_only_function<void()> task) {
    if (impl_->io.stopped()) return false;
    auto shared = std::make_shared<std::move_only_function<void()>>(std::move(task));
    asio::post(impl_->io, [shared]() noexcept {
        try {
            (*shared)();
        } catch (const std::exception& error) {
            report_task_failure(error.what());
        } catch (...) {
            report_task_failure(unknown_throw_text.data());
        }
    });
    return true;
}

void Runtime::post_blocking(Lane lane, std::move_only_function<void()> job, std::move_only_function<void()> dropped) {
    BlockingPool& pool = impl_->pool(lane);
    {
        std::lock_guard lock(pool.mutex);
        if (!impl_->stopping.load()) {
            pool.queue.push_back({std::move(job), {}});
            pool.queue.back().dropped = std::move(dropped);
            pool.changed.notify_one();
            return;
        }
    }
    dropped();
}

TimerHandle Runtime::after(std::chrono::steady_clock::duration delay, std::move_only_function<void()> callback) {
    TimerHandle handle;
    auto state = std::make_shared<TimerState>(impl_->io);
    handle.state_ = state;
    {
        std::lock_guard lock(impl_->timers_mutex);
        if (impl_->stopping.load()) return handle;  // never fires
        std::erase_if(impl_->timers, [](const auto& weak) { return weak.expired(); });
        impl_->timers.push_back(state);
    }
    auto shared = std::make_shared<std::move_only_function<void()>>(std::move(callback));
    std::lock_guard lock(state->mutex);
    state->timer.expires_after(delay);
    state->timer.async_wait([state, shared](const std::error_code& error) noexcept {
        if (error || state->cancelled.load()) return;
        try {
            (*shared)();
        } catch (const std::exception& failure) {
            report_task_failure(failure.what());
        } catch (...) {
            report_task_failure(unknown_throw_text.data());
        }
    });
    return handle;
}

}  // namespace sonmerith::runtime
