#pragma once

// The host's queue for deferred work: items the plug-in hands to `dispatch_after` and the
// configuration changes it requests. One host thread runs them when the host clock says they
// are due, so that with a manual clock a delay of seconds costs no real time.

#include "sonmerith/pluginhost/host_clock.hpp"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace sonmerith::pluginhost {

class DeferredWorkQueue {
public:
    explicit DeferredWorkQueue(HostClock& clock);
    // Stops the thread after the item it is running; items not yet run are dropped.
    ~DeferredWorkQueue();
    DeferredWorkQueue(const DeferredWorkQueue&) = delete;
    DeferredWorkQueue& operator=(const DeferredWorkQueue&) = delete;

    void post(std::function<void()> work) { post_after(0, std::move(work)); }
    // Runs `work` once the clock has moved `delay_ns` nanoseconds past now.
    void post_after(std::uint64_t delay_ns, std::function<void()> work);

    // Blocks until no item that is due by the clock's current time is waiting or running
    // (items that such an item posts included).
    void wait_until_idle();
    // Items waiting, due or not.
    std::size_t waiting() const;

private:
    struct Item {
        std::uint64_t due;
        std::uint64_t sequence;
        std::function<void()> work;
    };
    // Shared with the clock's watcher, which may still run briefly after the queue is gone.
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<Item> items;
        std::uint64_t next_sequence = 0;
        bool running_item = false;
        bool stopping = false;
    };

    void run();
    // With the state locked: the index of the earliest item, or items.size().
    static std::size_t earliest(const State& state);
    bool due_item_waiting(const State& state) const;

    HostClock& clock_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
    std::size_t watch_token_ = 0;
    std::thread thread_;
};

}  // namespace sonmerith::pluginhost
