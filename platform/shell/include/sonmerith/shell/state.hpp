#pragma once

// Application-wide state looked up by type. Registered once (on the UI thread, in the set-up
// step) and read from any thread afterwards; values are shared, never copied.

#include <any>
#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace sonmerith::shell {

class StateRegistry {
public:
    // Registers `value` as the state of type T. Answers false, changing nothing, when a state
    // of that type exists already.
    template <typename T>
    bool manage(std::shared_ptr<T> value) {
        std::lock_guard lock(mutex_);
        return states_.try_emplace(std::type_index(typeid(T)), std::move(value)).second;
    }
    template <typename T>
    bool manage(T value) {
        return manage(std::make_shared<T>(std::move(value)));
    }

    // The state of type T, or null when none is registered.
    template <typename T>
    std::shared_ptr<T> get() const {
        std::lock_guard lock(mutex_);
        auto found = states_.find(std::type_index(typeid(T)));
        if (found == states_.end()) return nullptr;
        return std::any_cast<std::shared_ptr<T>>(found->second);
    }

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::type_index, std::any> states_;
};

}  // namespace sonmerith::shell
