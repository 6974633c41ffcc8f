#pragma once

// Application-wide state of the analysis sidecar that the commands read: its base address and
// whether it has proved itself. Both are registered by the set-up step and looked up by type.

#include <atomic>
#include <mutex>
#include <string>

namespace sonmerith::commands {

// The address every process-local caller starts with, before a sidecar has proved itself.
inline constexpr const char* kStartingEngineUrl = "http://127.0.0.1:8002";

// The sidecar's base address: "http://127.0.0.1:{port}", no trailing slash.
class EngineUrl {
public:
    explicit EngineUrl(std::string url = kStartingEngineUrl) : url_(std::move(url)) {}
    // A copy taken under the lock. A writer that failed mid-way cannot leave it unreadable
    // (assigning a string either happens or throws before changing it), so this never fails.
    std::string url() const {
        std::lock_guard lock(mutex_);
        return url_;
    }
    void set(std::string url) {
        std::lock_guard lock(mutex_);
        url_ = std::move(url);
    }

private:
    mutable std::mutex mutex_;
    std::string url_;
};

// Whether the sidecar has echoed the nonce of its health check. False at start-up.
struct EngineReady {
    std::atomic<bool> ready{false};
};

}  // namespace sonmerith::commands
