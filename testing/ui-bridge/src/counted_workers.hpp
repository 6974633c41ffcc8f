#pragma once

// The server's workers, counted: how many carry a connection now and how many connections wait
// for one. Every connection takes a worker for as long as it lasts (an event stream, a held
// call), so a page whose calls go unanswered may be one whose connections found none free.

#include <httplib.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <type_traits>
#include <utility>

namespace sonmerith::uibridge {

class CountedWorkers : public httplib::TaskQueue {
public:
    // What the library's queue answers a job with, read from the library itself: nothing in
    // older releases, whether the job was taken in newer ones (a full queue refuses it, and the
    // server then closes that connection).
    using EnqueueResult = decltype(std::declval<httplib::TaskQueue&>().enqueue(std::declval<std::function<void()>>()));

    explicit CountedWorkers(std::size_t threads) : threads_(threads), pool_(threads) {}

    EnqueueResult enqueue(std::function<void()> fn) override {
        queued_.fetch_add(1);
        return hand_to_pool<EnqueueResult>([this, fn = std::move(fn)] {
            queued_.fetch_sub(1);
            busy_.fetch_add(1);
            fn();
            busy_.fetch_sub(1);
        });
    }
    void shutdown() override { pool_.shutdown(); }

    std::size_t threads() const { return threads_; }
    int busy() const { return busy_.load(); }
    int queued() const { return queued_.load(); }

private:
    template <typename Result>
    Result hand_to_pool(std::function<void()> job) {
        if constexpr (std::is_void_v<Result>) {
            pool_.enqueue(std::move(job));
        } else {
            const Result taken = pool_.enqueue(std::move(job));
            // A refused job never waits: it is no longer counted as waiting.
            if (!taken) queued_.fetch_sub(1);
            return taken;
        }
    }

    std::size_t threads_;
    httplib::ThreadPool pool_;
    std::atomic<int> busy_{0};
    std::atomic<int> queued_{0};
};

}  // namespace sonmerith::uibridge
