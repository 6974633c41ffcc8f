/*
 * Advances simulated time on the threads that sleep on it. Sleepers, the driver and the threads
 * being waited for are all kept under one mutex, and each change is announced on one condition
 * variable, so every waiter checks its own condition again after waking.
 */
#include "clocks.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace sonmerith::hal::sim::detail {

ManualClock::ManualClock(EventSource& events, std::chrono::milliseconds grace) : events_(events), grace_(grace) {}

void ManualClock::sleep_until_ns(std::uint64_t host_ns) {
    const auto me = std::this_thread::get_id();
    std::unique_lock lock(mutex_);
    if (driving_ && driver_ == me) {
        // Only an IO callback or a timed change runs on the driving thread while it drives.
        std::fputs("sonmerith hal: sleeping inside an IO callback\n", stderr);
        std::abort();
    }
    // Going back to sleep is what a driver in await_woken waits for, so it is told at once.
    if (awaited_.erase(me) > 0) changed_.notify_all();
    sleepers_.push_back(Sleeper{host_ns, me});
    changed_.notify_all();
    for (;;) {
        if (now_ns() >= host_ns) break;
        // When a driver reaches its own deadline and leaves, its notification brings the others
        // back here and one of them takes over.
        if (driving_ || (holder_ && *holder_ != me)) {
            changed_.wait(lock);
            continue;
        }
        driving_ = true;
        driver_ = me;
        drive(lock, host_ns);
        driving_ = false;
        driver_ = {};
        changed_.notify_all();
    }
    auto mine = std::find_if(sleepers_.begin(), sleepers_.end(),
                             [&](const Sleeper& s) { return s.thread == me && s.deadline == host_ns; });
    sleepers_.erase(mine);
    // Starts this thread's grace period. There is an entry only if a driver woke it.
    if (auto woken = awaited_.find(me); woken != awaited_.end()) {
        woken->second = std::chrono::steady_clock::now();
    }
    changed_.notify_all();
}

void ManualClock::hold(bool held) {
    std::lock_guard lock(mutex_);
    if (held) {
        holder_ = std::this_thread::get_id();
    } else {
        holder_.reset();
    }
    changed_.notify_all();
}

bool ManualClock::await_sleepers(std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return sleepers_.size() >= count; });
}

std::uint64_t ManualClock::earliest_other_deadline(std::uint64_t limit) const {
    const auto me = std::this_thread::get_id();
    for (const auto& sleeper : sleepers_) {
        if (sleeper.thread != me) limit = std::min(limit, sleeper.deadline);
    }
    return limit;
}

void ManualClock::drive(std::unique_lock<std::mutex>& lock, std::uint64_t deadline) {
    while (now_ns() < deadline) {
        // With a deadline of 100, another sleeper at 60 and an event at 40, time steps to 40, 60
        // and then 100.
        const std::uint64_t stop = earliest_other_deadline(deadline);
        // Events run without the mutex, so a callback that sleeps on this clock reaches the check
        // in sleep_until_ns instead of deadlocking.
        lock.unlock();
        const auto event = events_.next_event_time();
        if (event && *event <= stop) {
            // An overdue event runs at the current time, as time must not go back.
            if (*event > now_ns()) now_.store(*event, std::memory_order_release);
            events_.run_next_event(*event);
            lock.lock();
            continue;
        }
        lock.lock();
        now_.store(std::max(stop, now_ns()), std::memory_order_release);
        const auto me = std::this_thread::get_id();
        for (const auto& sleeper : sleepers_) {
            if (sleeper.thread != me && sleeper.deadline <= now_ns()) {
                // emplace leaves an existing entry alone, so a thread already counting down keeps
                // its start time.
                awaited_.emplace(sleeper.thread, std::nullopt);
            }
        }
        if (awaited_.empty()) continue;
        changed_.notify_all();
        await_woken(lock);
    }
}

void ManualClock::await_woken(std::unique_lock<std::mutex>& lock) {
    using std::chrono::steady_clock;
    while (!awaited_.empty()) {
        // A woken thread that has not run yet is waited for however long scheduling takes;
        // one that has run gets `grace_` to go back to sleep.
        auto until = steady_clock::now() + std::chrono::milliseconds(50);
        for (auto it = awaited_.begin(); it != awaited_.end();) {
            // A thread whose grace has run out is dropped, and time moves on without it.
            if (it->second && steady_clock::now() >= *it->second + grace_) {
                it = awaited_.erase(it);
                continue;
            }
            if (it->second) until = std::min(until, *it->second + grace_);
            ++it;
        }
        if (awaited_.empty()) break;
        changed_.wait_until(lock, until);
    }
}

}  // namespace sonmerith::hal::sim::detail
