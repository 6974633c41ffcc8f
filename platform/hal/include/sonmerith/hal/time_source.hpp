#pragma once

// The audio system's clock. Host time (the time in every TimeStamp) is nanoseconds of this
// source. Code that waits for the audio system (a rate to settle, callbacks to run, a device to
// deliver) sleeps and reads time through it, never through std::this_thread directly: under
// the simulated system's manual clock a sleep advances simulated time, so waits of hundreds of
// milliseconds cost no real time and run the device callbacks that fall due meanwhile.

#include <chrono>
#include <cstdint>

namespace sonmerith::hal {

class TimeSource {
public:
    virtual ~TimeSource() = default;

    // Host time now, in nanoseconds.
    virtual std::uint64_t now_ns() = 0;

    // Returns once host time has reached `host_ns`. Never call from an IO callback.
    virtual void sleep_until_ns(std::uint64_t host_ns) = 0;

    void sleep_for(std::chrono::nanoseconds duration) {
        const auto ns = duration.count() < 0 ? 0 : static_cast<std::uint64_t>(duration.count());
        sleep_until_ns(now_ns() + ns);
    }

    std::chrono::nanoseconds now() { return std::chrono::nanoseconds(now_ns()); }
};

}  // namespace sonmerith::hal
