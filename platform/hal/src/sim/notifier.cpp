/*
 * Queues property changes and hands them to the matching listeners on a thread of its own. Posting
 * adds a change under the mutex and wakes that thread, which takes changes in order and makes its
 * calls with the mutex released. Removal and flushing wait on a second condition variable,
 * signalled after each call and each change, to learn that a call or the queue is finished.
 */
#include "notifier.hpp"

#include <algorithm>

namespace sonmerith::hal::sim::detail {

// The thread is the last member declared, so the mutex, queue and flags it uses exist before it
// starts.
Notifier::Notifier() : thread_([this] { run(); }) {}

Notifier::~Notifier() {
    {
        std::lock_guard lock(mutex_);
        exit_ = true;
    }
    work_.notify_all();
    thread_.join();
}

void Notifier::add(ObjectId object, const PropertyAddress& address, ListenerProc proc, void* client) {
    std::lock_guard lock(mutex_);
    const Listener listener{object, address, proc, client};
    if (!registered(listener)) listeners_.push_back(listener);
}

void Notifier::remove(ObjectId object, const PropertyAddress& address, ListenerProc proc, void* client) {
    std::unique_lock lock(mutex_);
    const Listener listener{object, address, proc, client};
    std::erase(listeners_, listener);
    // A listener that removes itself from inside its own call would otherwise wait for that call
    // to end.
    if (std::this_thread::get_id() == thread_.get_id()) return;
    idle_.wait(lock, [&] { return running_ == nullptr || !(running_copy_ == listener); });
}

void Notifier::post(ObjectId object, std::vector<PropertyAddress> addresses) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(Change{object, std::move(addresses)});
    }
    work_.notify_one();
}

void Notifier::flush() {
    std::unique_lock lock(mutex_);
    if (std::this_thread::get_id() == thread_.get_id()) return;
    // The change is popped before it is delivered, so an empty queue alone does not mean the work
    // is done.
    idle_.wait(lock, [&] { return queue_.empty() && !delivering_; });
}

bool Notifier::registered(const Listener& listener) const {
    return std::find(listeners_.begin(), listeners_.end(), listener) != listeners_.end();
}

void Notifier::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        work_.wait(lock, [&] { return exit_ || !queue_.empty(); });
        if (queue_.empty()) return;  // exiting with nothing left to deliver
        Change change = std::move(queue_.front());
        queue_.pop_front();
        delivering_ = true;
        // Listeners registered when the change is taken up; each is checked again just
        // before its call, so a removed listener is never called afterwards.
        const std::vector<Listener> candidates = listeners_;
        for (const Listener& listener : candidates) {
            if (listener.object != change.object) continue;
            std::vector<PropertyAddress> matching;
            for (const auto& address : change.addresses) {
                if (address == listener.address) matching.push_back(address);
            }
            if (matching.empty() || !registered(listener)) continue;
            running_copy_ = listener;
            running_ = &running_copy_;
            // Released so that the listener can itself add, remove or post without blocking on
            // this mutex.
            lock.unlock();
            listener.proc(change.object, matching, listener.client);
            lock.lock();
            running_ = nullptr;
            idle_.notify_all();
        }
        delivering_ = false;
        idle_.notify_all();
    }
}

std::size_t Notifier::listeners() const {
    std::lock_guard lock(mutex_);
    return listeners_.size();
}

}  // namespace sonmerith::hal::sim::detail
