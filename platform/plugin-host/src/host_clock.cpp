/*
 * Converts between host ticks and nanoseconds, and provides a hand-driven clock and one backed by
 * the steady clock. Both conversions go through one saturating helper with the timebase fraction
 * turned one way or the other. Code that waits on a clock registers a callback for jumps in time;
 * the manual clock stores its new time under its own mutex, releases it, then runs the callbacks,
 * so a callback can read the clock.
 */
#include "sonmerith/pluginhost/host_clock.hpp"

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

namespace sonmerith::pluginhost {
namespace {

__extension__ using Wide = unsigned __int128;

std::uint64_t scale(std::uint64_t value, std::uint32_t multiply, std::uint32_t divide) {
    if (divide == 0) return std::numeric_limits<std::uint64_t>::max();
    // The product of a 64-bit and a 32-bit value fits in 128 bits, so only the quotient needs a
    // range check. Division rounds down: with a timebase of 125/3, 100 ns gives 300 / 125 = 2
    // ticks, and 2 ticks convert back to 83 ns.
    const Wide scaled = static_cast<Wide>(value) * multiply / divide;
    if (scaled > std::numeric_limits<std::uint64_t>::max()) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    return static_cast<std::uint64_t>(scaled);
}

}  // namespace

std::uint64_t ticks_from_nanoseconds(std::uint64_t nanoseconds, Timebase timebase) {
    return scale(nanoseconds, timebase.denominator, timebase.numerator);
}

std::uint64_t nanoseconds_from_ticks(std::uint64_t ticks, Timebase timebase) {
    return scale(ticks, timebase.numerator, timebase.denominator);
}

std::size_t HostClock::watch(std::function<void()> moved) {
    std::lock_guard lock(watchers_mutex_);
    // Tokens count up and are not handed out again after an unwatch, so an old token can't remove
    // a newer watcher.
    const std::size_t token = next_token_++;
    watchers_.emplace(token, std::move(moved));
    return token;
}

void HostClock::unwatch(std::size_t token) {
    std::lock_guard lock(watchers_mutex_);
    watchers_.erase(token);
}

void HostClock::notify_moved() {
    std::vector<std::function<void()>> to_call;
    {
        std::lock_guard lock(watchers_mutex_);
        // Copied so that the callbacks run without the lock; one that calls watch or unwatch would
        // otherwise deadlock or change the map during the loop.
        for (const auto& [token, moved] : watchers_) to_call.push_back(moved);
    }
    for (const auto& moved : to_call) moved();
}

ManualHostClock::ManualHostClock(Timebase timebase, std::uint64_t start) : timebase_(timebase), now_(start) {}

std::uint64_t ManualHostClock::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

std::optional<std::chrono::steady_clock::time_point> ManualHostClock::real_time_at(std::uint64_t) const {
    return std::nullopt;
}

void ManualHostClock::advance(std::uint64_t ticks) {
    {
        std::lock_guard lock(mutex_);
        now_ += ticks;
    }
    notify_moved();
}

void ManualHostClock::advance_nanoseconds(std::uint64_t nanoseconds) {
    advance(ticks_from_nanoseconds(nanoseconds, timebase_));
}

void ManualHostClock::set(std::uint64_t ticks) {
    {
        std::lock_guard lock(mutex_);
        now_ = ticks;
    }
    notify_moved();
}

std::uint64_t SteadyHostClock::now() const {
    const auto since_epoch = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count());
}

std::optional<std::chrono::steady_clock::time_point> SteadyHostClock::real_time_at(std::uint64_t ticks) const {
    // Without the cap, a huge tick count such as a saturated conversion would turn negative in the
    // signed cast. Half the range also leaves room for arithmetic on the result.
    const auto capped = std::min<std::uint64_t>(ticks, std::numeric_limits<std::int64_t>::max() / 2);
    return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(static_cast<std::int64_t>(capped)));
}

}  // namespace sonmerith::pluginhost
