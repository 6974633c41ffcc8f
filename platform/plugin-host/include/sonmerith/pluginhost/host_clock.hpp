#pragma once

// The host clock: a tick counter with a timebase, the time base a plug-in's device clock is
// built on. The manual clock moves only when a test moves it, so waits measured in host time
// cost no real time; the steady clock follows the machine's monotonic clock.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

namespace sonmerith::pluginhost {

// One tick lasts numerator / denominator nanoseconds.
struct Timebase {
    std::uint32_t numerator = 1;
    std::uint32_t denominator = 1;
};

// Nanoseconds → ticks, rounded down, saturating.
std::uint64_t ticks_from_nanoseconds(std::uint64_t nanoseconds, Timebase timebase);
// Ticks → nanoseconds, rounded down, saturating.
std::uint64_t nanoseconds_from_ticks(std::uint64_t ticks, Timebase timebase);

class HostClock {
public:
    virtual ~HostClock() = default;

    virtual std::uint64_t now() const = 0;
    virtual Timebase timebase() const = 0;
    // The machine time at which the clock reaches `ticks`, or nothing for a clock that moves only
    // when told (its watchers hear when it moves).
    virtual std::optional<std::chrono::steady_clock::time_point> real_time_at(std::uint64_t ticks) const = 0;

    // Watchers run on the thread that moves the clock, after it moved. Returns a token for
    // unwatch.
    std::size_t watch(std::function<void()> moved);
    void unwatch(std::size_t token);

protected:
    void notify_moved();

private:
    std::mutex watchers_mutex_;
    std::map<std::size_t, std::function<void()>> watchers_;
    std::size_t next_token_ = 1;
};

// A clock that stands still until `advance` or `set` moves it.
class ManualHostClock final : public HostClock {
public:
    explicit ManualHostClock(Timebase timebase = {}, std::uint64_t start = 1'000'000);

    std::uint64_t now() const override;
    Timebase timebase() const override { return timebase_; }
    std::optional<std::chrono::steady_clock::time_point> real_time_at(std::uint64_t ticks) const override;

    void advance(std::uint64_t ticks);
    void advance_nanoseconds(std::uint64_t nanoseconds);
    void set(std::uint64_t ticks);

private:
    Timebase timebase_;
    mutable std::mutex mutex_;
    std::uint64_t now_;
};

// Nanoseconds of the machine's monotonic clock, timebase 1:1.
class SteadyHostClock final : public HostClock {
public:
    std::uint64_t now() const override;
    Timebase timebase() const override { return {}; }
    std::optional<std::chrono::steady_clock::time_point> real_time_at(std::uint64_t ticks) const override;
};

}  // namespace sonmerith::pluginhost
