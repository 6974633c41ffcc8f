#pragma once

// The two time sources of the simulated system.

#include "sonmerith/hal/time_source.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace sonmerith::hal::sim::detail {

// What falls due on the simulated timeline: IO cycles and timed changes.
class EventSource {
public:
    virtual ~EventSource() = default;
    // Host time of the earliest pending event, if any.
    virtual std::optional<std::uint64_t> next_event_time() = 0;
    // Runs the earliest event due at or before `now` (at most one).
    virtual void run_next_event(std::uint64_t now) = 0;
};

// Simulated time that moves only when threads sleep. The first sleeper to find nobody driving
// becomes the driver: it runs the due events in time order on its own thread and stops at
// every other sleeper's deadline to wake it, giving the woken thread up to `grace` real time
// to go back to sleep (so a polling loop on another thread keeps step with simulated time).
class ManualClock final : public TimeSource {
public:
    ManualClock(EventSource& events, std::chrono::milliseconds grace);

    std::uint64_t now_ns() override { return now_.load(std::memory_order_acquire); }
    void sleep_until_ns(std::uint64_t host_ns) override;
    // Waits (real time, up to `timeout`) until at least `count` threads sleep on this clock.
    bool await_sleepers(std::size_t count, std::chrono::milliseconds timeout);
    // While held, only the holding thread moves time; other sleepers wait for it.
    void hold(bool held);

private:
    struct Sleeper {
        std::uint64_t deadline;
        std::thread::id thread;
    };

    void drive(std::unique_lock<std::mutex>& lock, std::uint64_t deadline);
    void await_woken(std::unique_lock<std::mutex>& lock);
    std::uint64_t earliest_other_deadline(std::uint64_t limit) const;

    EventSource& events_;
    const std::chrono::milliseconds grace_;
    std::atomic<std::uint64_t> now_{0};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Sleeper> sleepers_;
    // Woken sleepers not asleep again yet, with the moment each returned from its sleep (none
    // while it has not been scheduled yet: it gets its grace once it runs).
    std::map<std::thread::id, std::optional<std::chrono::steady_clock::time_point>> awaited_;
    bool driving_ = false;
    std::thread::id driver_;
    std::optional<std::thread::id> holder_;
};

// Host time is the steady clock since the system was made.
class RealTimeClock final : public TimeSource {
public:
    RealTimeClock() : epoch_(std::chrono::steady_clock::now()) {}

    std::uint64_t now_ns() override {
        return static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - epoch_).count());
    }
    void sleep_until_ns(std::uint64_t host_ns) override { std::this_thread::sleep_until(at(host_ns)); }
    std::chrono::steady_clock::time_point at(std::uint64_t host_ns) const {
        return epoch_ + std::chrono::nanoseconds(host_ns);
    }

private:
    const std::chrono::steady_clock::time_point epoch_;
};

}  // namespace sonmerith::hal::sim::detail
