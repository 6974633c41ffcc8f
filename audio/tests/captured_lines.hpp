#pragma once

// A diagnostic sink that keeps the lines for the test to inspect.

#include "sonmerith/audio/line_sink.hpp"

#include <mutex>
#include <string>
#include <vector>

namespace sonmerith::audio::test {

class CapturedLines {
public:
    LineSink sink() {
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

}  // namespace sonmerith::audio::test
