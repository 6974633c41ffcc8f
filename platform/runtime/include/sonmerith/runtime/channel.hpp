#pragma once

// Channels between threads and tasks: a bounded channel (any number of senders, one
// receiver) and a one-shot channel (one value, once).
//
// - send blocks while a bounded channel is full and fails with ChannelClosed, at once and
//   without blocking, when the receiver is gone or closed (also a sender blocked on a full
//   channel is woken and fails).
// - recv blocks until a value arrives; it answers nothing once every sender is gone and no
//   value is left.
// - recv_async hands the next value (or nothing) to a callback run on the runtime's task
//   threads, so a task never blocks waiting.

#include "sonmerith/runtime/runtime.hpp"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace sonmerith::runtime {

struct ChannelClosed {
    friend bool operator==(const ChannelClosed&, const ChannelClosed&) = default;
};

namespace detail {
template <typename T>
struct ChannelState {
    explicit ChannelState(std::size_t limit) : capacity(limit) {}
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<T> values;
    std::size_t capacity;
    std::size_t senders = 1;
    bool receiver_closed = false;
    // A pending recv_async: the runtime to run on and the callback.
    Runtime* waiting_runtime = nullptr;
    std::move_only_function<void(std::optional<T>)> waiting;

    // With the mutex held: hands a value (or the end) to a pending async receiver.
    void wake_async_locked() {
        if (!waiting) return;
        if (values.empty() && senders > 0) return;
        std::optional<T> value;
        if (!values.empty()) {
            value = std::move(values.front());
            values.pop_front();
            changed.notify_all();
        }
        auto callback = std::move(waiting);
        waiting = nullptr;
        Runtime* runtime = waiting_runtime;
        waiting_runtime = nullptr;
        auto shared = std::make_shared<decltype(callback)>(std::move(callback));
        auto run = [shared, value = std::move(value)]() mutable { (*shared)(std::move(value)); };
        if (!runtime->spawn(run)) {
            // The runtime has ended: nobody will run it; the receiver sees the end.
        }
    }
};
}  // namespace detail

template <typename T>
class Sender {
public:
    explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
    Sender(const Sender& other) : state_(other.state_) {
        if (state_) {
            std::lock_guard lock(state_->mutex);
            ++state_->senders;
        }
    }
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender other) noexcept {
        std::swap(state_, other.state_);
        return *this;
    }
    ~Sender() { release(); }

    std::expected<void, ChannelClosed> send(T value) {
        if (!state_) return std::unexpected(ChannelClosed{});
        std::unique_lock lock(state_->mutex);
        state_->changed.wait(lock, [&] { return state_->receiver_closed || state_->values.size() < state_->capacity; });
        if (state_->receiver_closed) return std::unexpected(ChannelClosed{});
        state_->values.push_back(std::move(value));
        state_->changed.notify_all();
        state_->wake_async_locked();
        return {};
    }
    // Never blocks: fails with ChannelClosed when closed, answers false when full.
    std::expected<bool, ChannelClosed> try_send(T value) {
        if (!state_) return std::unexpected(ChannelClosed{});
        std::lock_guard lock(state_->mutex);
        if (state_->receiver_closed) return std::unexpected(ChannelClosed{});
        if (state_->values.size() >= state_->capacity) return false;
        state_->values.push_back(std::move(value));
        state_->changed.notify_all();
        state_->wake_async_locked();
        return true;
    }

private:
    void release() {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        --state_->senders;
        state_->changed.notify_all();
        state_->wake_async_locked();
        // state_ itself is released by the shared pointer after the lock
    }
    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <typename T>
class Receiver {
public:
    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&&) noexcept = default;
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { close(); }

    // The next value; nothing once every sender is gone and nothing is left.
    std::optional<T> recv() {
        if (!state_) return std::nullopt;
        std::unique_lock lock(state_->mutex);
        state_->changed.wait(lock, [&] { return !state_->values.empty() || state_->senders == 0; });
        return take_locked();
    }
    // Never blocks: a value, or nothing when none is there now.
    std::optional<T> try_recv() {
        if (!state_) return std::nullopt;
        std::lock_guard lock(state_->mutex);
        return take_locked();
    }
    // Hands the next value (nothing at the end) to `callback` on a task thread of `runtime`.
    // One pending call at a time; a later one replaces an earlier one that has not run. Once
    // the runtime has shut down the callback is dropped uncalled.
    void recv_async(Runtime& runtime, std::move_only_function<void(std::optional<T>)> callback) {
        if (!state_) {
            auto shared = std::make_shared<decltype(callback)>(std::move(callback));
            runtime.spawn([shared] { (*shared)(std::nullopt); });
            return;
        }
        std::lock_guard lock(state_->mutex);
        state_->waiting = std::move(callback);
        state_->waiting_runtime = &runtime;
        state_->wake_async_locked();
    }
    // Refuses further sends; values already queued can still be received.
    void close() {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        state_->receiver_closed = true;
        state_->changed.notify_all();
    }

private:
    std::optional<T> take_locked() {
        if (state_->values.empty()) return std::nullopt;
        std::optional<T> value(std::move(state_->values.front()));
        state_->values.pop_front();
        state_->changed.notify_all();
        return value;
    }
    std::shared_ptr<detail::ChannelState<T>> state_;
};

// A channel holding at most `capacity` (at least 1) values.
template <typename T>
std::pair<Sender<T>, Receiver<T>> bounded_channel(std::size_t capacity) {
    auto state = std::make_shared<detail::ChannelState<T>>(capacity == 0 ? 1 : capacity);
    return {Sender<T>(state), Receiver<T>(state)};
}

// One value, once: a bounded channel of capacity 1 whose sender is used once.
template <typename T>
class OneshotSender {
public:
    explicit OneshotSender(Sender<T> sender) : sender_(std::move(sender)) {}
    // Consumes the sender; fails when the receiver is gone.
    std::expected<void, ChannelClosed> send(T value) && {
        auto result = sender_.send(std::move(value));
        Sender<T> dropped = std::move(sender_);
        return result;
    }

private:
    Sender<T> sender_;
};

template <typename T>
std::pair<OneshotSender<T>, Receiver<T>> oneshot_channel() {
    auto [sender, receiver] = bounded_channel<T>(1);
    return {OneshotSender<T>(std::move(sender)), std::move(receiver)};
}

}  // namespace sonmerith::runtime
