/*
 * A key-value store whose operations each hold one mutex, so threads can share it; values and
 * snapshots are handed out as copies that later changes don't touch.
 */
#include "sonmerith/pluginhost/plugin_storage.hpp"

#include <utility>

namespace sonmerith::pluginhost {

void PlugInStorage::set(std::string_view key, Value value) {
    std::lock_guard lock(mutex_);
    values_.insert_or_assign(std::string(key), std::move(value));
}

Value PlugInStorage::get(std::string_view key) const {
    std::lock_guard lock(mutex_);
    const auto found = values_.find(key);
    // A missing key reads the same as a stored default Value.
    return found == values_.end() ? Value() : found->second;
}

bool PlugInStorage::erase(std::string_view key) {
    std::lock_guard lock(mutex_);
    const auto found = values_.find(key);
    if (found == values_.end()) return false;
    values_.erase(found);
    return true;
}

std::map<std::string, Value, std::less<>> PlugInStorage::snapshot() const {
    std::lock_guard lock(mutex_);
    return values_;
}

}  // namespace sonmerith::pluginhost
