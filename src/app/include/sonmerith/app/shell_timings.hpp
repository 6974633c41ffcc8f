#pragma once

// Every wait of the sidecar supervision and of the exit path, and the sidecar's port range, in
// one place. The program uses the defaults; tests shrink them so that a whole start, failure
// and shutdown takes a fraction of a second. The console lines print the values in use.

#include <chrono>
#include <cstdint>

namespace sonmerith::app {

struct ShellTimings {
    // Ports tried in ascending order, both ends included.
    std::uint16_t first_port = 8002;
    std::uint16_t last_port = 8011;
    // How long a started sidecar may take to answer its health check: the first child, and
    // every later one.
    std::chrono::milliseconds first_health_wait{75'000};
    std::chrono::milliseconds later_health_wait{30'000};
    std::chrono::milliseconds health_poll_interval{250};
    // One whole health request, connection included.
    std::chrono::milliseconds health_request_timeout{800};
    // Stopping a sidecar: checks after the termination signal, then the hard kill.
    int termination_checks = 30;
    std::chrono::milliseconds termination_check_interval{100};
    // Polling a manually started sidecar when the bundled one is missing.
    int fallback_tries = 300;
    std::chrono::milliseconds fallback_interval{200};
    // The exit path's wait for the system-wide executor before it stops the bridge directly.
    std::chrono::milliseconds exit_executor_wait{3'000};
    std::chrono::milliseconds exit_executor_retry{50};
    // A sidecar log larger than this is moved aside at the next spawn.
    std::uintmax_t sidecar_log_rotate_bytes = 5'000'000;
};

}  // namespace sonmerith::app
