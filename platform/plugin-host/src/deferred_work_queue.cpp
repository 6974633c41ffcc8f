/*
 * Runs posted work on one thread of its own once the host clock reaches the item's due time,
 * earliest first. Posting, clock movements and shutdown all signal the same condition variable,
 * and after a wake-up run() chooses the first item afresh, since an earlier one may have arrived
 * or the clock may have moved. Work runs with the mutex released, so it may post more work itself.
 */
#include "sonmerith/pluginhost/deferred_work_queue.hpp"

#include <limits>
#include <utility>

namespace sonmerith::pluginhost {

DeferredWorkQueue::DeferredWorkQueue(HostClock& clock) : clock_(clock) {
    // The callback holds the state weakly, so a clock signal that arrives after the queue has gone
    // finds nothing to wake.
    std::weak_ptr<State> weak = state_;
    watch_token_ = clock_.watch([weak] {
        if (auto state = weak.lock()) {
            // Taking the mutex orders the wake-up after any waiter's check of the clock.
            {
                std::lock_guard lock(state->mutex);
            }
            state->changed.notify_all();
        }
    });
    thread_ = std::thread([this] { run(); });
}

DeferredWorkQueue::~DeferredWorkQueue() {
    clock_.unwatch(watch_token_);
    {
        // An item already running is finished before join() returns; items still queued are
        // dropped, even those already due.
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    state_->changed.notify_all();
    thread_.join();
}

void DeferredWorkQueue::post_after(std::uint64_t delay_ns, std::function<void()> work) {
    const std::uint64_t now = clock_.now();
    const std::uint64_t delay = ticks_from_nanoseconds(delay_ns, clock_.timebase());
    // Saturates instead of wrapping: with now = 1,000 and a delay of 500 ticks the item is due at
    // 1,500, but with now 10 below the maximum and a delay of 20 it is due at the maximum rather
    // than at 9, which would run it at once.
    const std::uint64_t due = delay > std::numeric_limits<std::uint64_t>::max() - now
                                  ? std::numeric_limits<std::uint64_t>::max()
                                  : now + delay;
    {
        std::lock_guard lock(state_->mutex);
        state_->items.push_back(Item{due, state_->next_sequence++, std::move(work)});
    }
    state_->changed.notify_all();
}

// Equal due times go by posting order: for (due 30, sequence 1), (20, 3), (20, 2) the answer is
// index 2. An empty queue answers items.size().
std::size_t DeferredWorkQueue::earliest(const State& state) {
    std::size_t best = state.items.size();
    for (std::size_t i = 0; i < state.items.size(); ++i) {
        const Item& item = state.items[i];
        if (best == state.items.size() || item.due < state.items[best].due ||
            (item.due == state.items[best].due && item.sequence < state.items[best].sequence)) {
            best = i;
        }
    }
    return best;
}

bool DeferredWorkQueue::due_item_waiting(const State& state) const {
    const std::size_t first = earliest(state);
    return first != state.items.size() && state.items[first].due <= clock_.now();
}

void DeferredWorkQueue::run() {
    State& state = *state_;
    std::unique_lock lock(state.mutex);
    while (!state.stopping) {
        const std::size_t first = earliest(state);
        if (first == state.items.size()) {
            state.changed.wait(lock);
            continue;
        }
        const std::uint64_t due = state.items[first].due;
        if (due > clock_.now()) {
            // Without a real time to wait for, the thread sleeps until a post, a clock signal or
            // shutdown wakes it.
            if (const auto real = clock_.real_time_at(due)) {
                state.changed.wait_until(lock, *real);
            } else {
                state.changed.wait(lock);
            }
            continue;
        }
        // Taken out of the queue before it runs, so running_item is what tells wait_until_idle()
        // that the work is not finished yet.
        std::function<void()> work = std::move(state.items[first].work);
        state.items.erase(state.items.begin() + static_cast<std::ptrdiff_t>(first));
        state.running_item = true;
        lock.unlock();
        work();
        lock.lock();
        state.running_item = false;
        state.changed.notify_all();
    }
}

// Items due in the future do not hold this up. It must not be called from a work item, whose own
// running_item would stay true for as long as it waits.
void DeferredWorkQueue::wait_until_idle() {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait(lock,
                         [this] { return state_->stopping || (!state_->running_item && !due_item_waiting(*state_)); });
}

std::size_t DeferredWorkQueue::waiting() const {
    std::lock_guard lock(state_->mutex);
    return state_->items.size();
}

}  // namespace sonmerith::pluginhost
