#pragma once

// A lock held elsewhere: tests that check what an operation does while another thread holds
// a lock (or any guard) use this to take it on a thread of their own.

#include <condition_variable>
#include <mutex>
#include <thread>

namespace sonmerith::testing {

// Another thread that takes something (a lock's guard, say) and keeps it until the holder is
// released or destroyed. Construction returns once the thread holds it.
class HeldOnAnotherThread {
public:
    template <typename Take>
    explicit HeldOnAnotherThread(Take take)
        : thread_([this, take] {
              auto held = take();
              std::unique_lock lock(mutex_);
              holding_ = true;
              changed_.notify_all();
              changed_.wait(lock, [this] { return released_; });
          }) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return holding_; });
    }
    ~HeldOnAnotherThread() { release(); }
    HeldOnAnotherThread(const HeldOnAnotherThread&) = delete;
    HeldOnAnotherThread& operator=(const HeldOnAnotherThread&) = delete;

    void release() {
        if (!thread_.joinable()) return;
        {
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool holding_ = false;
    bool released_ = false;
    std::thread thread_;  // last: it starts once the rest is ready
};

}  // namespace sonmerith::testing
