#pragma once

// A line sink that keeps the lines for the test to inspect. Its sink converts to any sink type
// that takes a string view per line, such as the audio layer's diagnostic sink; the lines may
// come from several threads.

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace sonmerith::testing {

class CapturedLines {
public:
    std::function<void(std::string_view)> sink() {
        return [this](std::string_view line) {
            std::lock_guard lock(mutex_);
            lines_.emplace_back(line);
        };
    }
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace sonmerith::testing
