#pragma once

// The server's workers, counted: how many carry a connection now and how many connections wait
// for one. Every connection takes a worker for as long as it lasts (an event stream, a held
// call), so a page whose calls go unanswered may be one whose connections found none free.

#include <httplib.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <utility>

namespace sonmerith::uibridge {

class CountedWorkers : public httplib::TaskQueue {
public:
    explicit CountedWorkers(std::size_t threads) : threads_(threads), pool_(threads) {}

    void enqueue(std::function<void()> fn) override {
        queued_.fetch_add(1);
        pool_.enqueue([this, fn = std::move(fn)] {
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
    std::size_t threads_;
    httplib::ThreadPool pool_;
    std::atomic<int> busy_{0};
    std::atomic<int> queued_{0};
};

}  // namespace sonmerith::uibridge
