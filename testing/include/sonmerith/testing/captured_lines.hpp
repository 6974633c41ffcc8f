#pragma once

// A line sink that keeps the lines for the test to inspect. Its sink converts to any sink type
// that takes a string view per line, such as the audio layer's diagnostic sink; the lines may
// come from several threads.

#include <chrono>
#include <condition_variable>
#include <cstddef>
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
            {
                std::lock_guard lock(mutex_);
                lines_.emplace_back(line);
            }
            arrived_.notify_all();
        };
    }
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    // Waits until `count` lines have come, answering whether they have. The limit is generous:
    // it only ends a wait for lines that never come.
    bool await_lines(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(30)) const {
        std::unique_lock lock(mutex_);
        return arrived_.wait_for(lock, limit, [&] { return lines_.size() >= count; });
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable arrived_;
    std::vector<std::string> lines_;
};

}  // namespace sonmerith::testing
