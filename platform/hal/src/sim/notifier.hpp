#pragma once

// Property listeners and the one notification thread that calls them. A change is posted
// (never delivered inline) and the thread calls every listener registered for it, outside the
// lock. Removing a listener waits until it is not running, unless the remover is the
// notification thread itself.

#include "sonmerith/hal/callbacks.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace sonmerith::hal::sim::detail {

class Notifier {
public:
    Notifier();
    ~Notifier();
    Notifier(const Notifier&) = delete;
    Notifier& operator=(const Notifier&) = delete;

    void add(ObjectId object, const PropertyAddress& address, ListenerProc proc, void* client);
    void remove(ObjectId object, const PropertyAddress& address, ListenerProc proc, void* client);
    void post(ObjectId object, std::vector<PropertyAddress> addresses);
    // Returns once every notification posted before the call has been delivered.
    void flush();
    // Listeners registered now.
    std::size_t listeners() const;

private:
    struct Listener {
        ObjectId object;
        PropertyAddress address;
        ListenerProc proc;
        void* client;
        friend bool operator==(const Listener&, const Listener&) = default;
    };
    struct Change {
        ObjectId object;
        std::vector<PropertyAddress> addresses;
    };

    void run();
    bool registered(const Listener& listener) const;  // with mutex_ held

    mutable std::mutex mutex_;
    std::condition_variable work_;
    std::condition_variable idle_;
    std::vector<Listener> listeners_;
    std::deque<Change> queue_;
    const Listener* running_ = nullptr;  // the listener being called, if any
    Listener running_copy_{};
    bool delivering_ = false;
    bool exit_ = false;
    std::thread thread_;
};

}  // namespace sonmerith::hal::sim::detail
