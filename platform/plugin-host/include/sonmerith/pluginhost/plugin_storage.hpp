#pragma once

// The plug-in's persistent storage as the host keeps it: values by string key. A test seeds it
// before the plug-in initialises and reads what the plug-in wrote. Safe to use from any thread.

#include "sonmerith/pluginhost/value.hpp"

#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace sonmerith::pluginhost {

class PlugInStorage {
public:
    void set(std::string_view key, Value value);
    // The stored value, or an empty Value when nothing is stored under the key.
    Value get(std::string_view key) const;
    bool erase(std::string_view key);
    std::map<std::string, Value, std::less<>> snapshot() const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, Value, std::less<>> values_;
};

}  // namespace sonmerith::pluginhost
