#pragma once

// A mutex around a value that remembers when a holder failed while holding it.
//
// A guard released during stack unwinding (an exception escaping the holder's scope) marks
// the lock poisoned: the value may be half-changed. `lock()` then reports `Poisoned`, while
// `lock_anyway()` hands the value out regardless for the paths that go on with what they
// find, and `try_lock()` never waits. Poison is never cleared.

#include <exception>
#include <expected>
#include <mutex>
#include <utility>

namespace sonmerith::core {

enum class LockError { Poisoned, WouldBlock };

template <typename T>
class Poisonable {
public:
    class Guard {
    public:
        Guard(Guard&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)), exceptions_(other.exceptions_) {}
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        Guard& operator=(Guard&&) = delete;
        ~Guard() {
            if (owner_ == nullptr) return;
            if (std::uncaught_exceptions() > exceptions_) owner_->poisoned_ = true;
            owner_->mutex_.unlock();
        }

        T& operator*() const { return owner_->value_; }
        T* operator->() const { return &owner_->value_; }

    private:
        friend class Poisonable;
        explicit Guard(Poisonable* owner) : owner_(owner), exceptions_(std::uncaught_exceptions()) {}
        Poisonable* owner_;
        int exceptions_;
    };

    template <typename... Args>
    explicit Poisonable(Args&&... args) : value_(std::forward<Args>(args)...) {}

    Poisonable(const Poisonable&) = delete;
    Poisonable& operator=(const Poisonable&) = delete;

    // Waits for the lock; a poisoned lock is released again and reported.
    std::expected<Guard, LockError> lock() {
        Guard guard = lock_anyway();
        if (poisoned_) return std::unexpected(LockError::Poisoned);
        return guard;
    }

    // Waits for the lock and hands the value out even when it is poisoned.
    Guard lock_anyway() {
        mutex_.lock();
        return Guard(this);
    }

    // Never waits: `WouldBlock` when another holder has it, `Poisoned` when it is poisoned.
    std::expected<Guard, LockError> try_lock() {
        if (!mutex_.try_lock()) return std::unexpected(LockError::WouldBlock);
        Guard guard(this);
        if (poisoned_) return std::unexpected(LockError::Poisoned);
        return guard;
    }

    // Read under the lock by the holder; a racing read outside the lock is meaningless.
    bool is_poisoned() {
        std::lock_guard lock(mutex_);
        return poisoned_;
    }

private:
    std::mutex mutex_;
    bool poisoned_ = false;  // guarded by mutex_
    T value_;
};

}  // namespace sonmerith::core
