#pragma once

// The asynchronous runtime: task threads, a pool for blocking work and timers, over standalone
// Asio. No exception ever reaches Asio (its threads would end the process): a body that
// throws fails its task with the exception's what(); a body still queued when the runtime
// shuts down fails with shutdown_text.
//
// Threads:
// - Tasks (spawn, continuations, timers) run on the task threads; they must not block.
// - Blocking bodies (spawn_blocking) run on one of two blocking pools, each body on a thread
//   of its own up to its pool's size: the short lane for bodies that answer within moments,
//   the long lane for bodies that hold their thread for seconds or minutes (recordings,
//   playbacks). However many long bodies run or wait, they never take a thread of the short
//   lane, so the short bodies always find one.
// - Every member may be called from any thread, also from inside a task or a body.

#include "sonmerith/runtime/task_failure.hpp"

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace sonmerith::runtime {

struct RuntimeOptions {
    unsigned task_threads = 2;
    unsigned blocking_threads = 16;  // the short lane
    unsigned long_threads = 4;       // the long lane
};

// Which blocking pool a body runs on.
enum class Lane { Short, Long };

class Runtime;

// A timer that can be cancelled before it fires.
class TimerHandle {
public:
    TimerHandle() = default;
    // Cancels: the callback will not run unless it already started. Idempotent.
    void cancel();

private:
    friend class Runtime;
    std::weak_ptr<struct TimerState> state_;
};

class Runtime {
public:
    explicit Runtime(RuntimeOptions options = {});
    // Shuts down: stops taking work, fails every queued body with shutdown_text, waits for
    // running tasks and bodies, joins every thread.
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Runs `task` on a task thread. A throw is caught and written to standard error as
    // "[sonmerith runtime] task failed: {what}". Answers false (the task dropped) after shutdown.
    bool spawn(std::move_only_function<void()> task);

    // Runs `body` on the lane's blocking pool, then `done` on a task thread with the body's
    // value or its failure. After shutdown `done` runs at once, on the caller's thread, with
    // shutdown_text.
    template <typename Body, typename Done>
    void spawn_blocking(Body body, Done done, Lane lane = Lane::Short);

    // Runs `callback` on a task thread once `delay` has passed (real time). The handle never
// keeps the timer alive; at shutdown pending timers are cancelled.
    TimerHandle after(std::chrono::steady_clock::duration delay, std::move_only_function<void()> callback);

    // Stops taking work and shuts down as the destructor does; later calls are no-ops.
    void shutdown();
    bool is_shut_down() const;

private:
    struct Impl;
    // Runs `job` on the lane's pool; `dropped` instead when it never will (shutdown).
    void post_blocking(Lane lane, std::move_only_function<void()> job, std::move_only_function<void()> dropped);
    std::unique_ptr<Impl> impl_;
};

// The value of a blocking body, or how it failed to run.
template <typename T>
using TaskResult = std::expected<T, TaskFailure>;

// ---- implementation of the template -------------------------------------------------------

template <typename Body, typename Done>
void Runtime::spawn_blocking(Body body, Done done, Lane lane) {
    using Value = std::invoke_result_t<Body&>;
    using Result = std::conditional_t<std::is_void_v<Value>, TaskResult<void>, TaskResult<Value>>;
    // `done` is owned by whichever of the two paths runs; exactly one does.
    auto shared_done = std::make_shared<Done>(std::move(done));
    post_blocking(
        lane,
        [this, body = std::move(body), shared_done]() mutable {
            auto result = std::make_shared<Result>(run_catching<Value>(body));
            auto deliver = [shared_done, result]() mutable { (*shared_done)(std::move(*result)); };
            // Once the task threads have ended the answer is handed over here instead.
            if (!spawn(deliver)) deliver();
        },
        [shared_done]() mutable { (*shared_done)(Result(std::unexpected(TaskFailure{std::string(shutdown_text)}))); });
}

}  // namespace sonmerith::runtime
