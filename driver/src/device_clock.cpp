/*
 * Counts running clients and derives time stamps from one anchor. Start and stop change the count
 * under the state mutex; a stop leaves the anchor and the time stamp count alone, and the next
 * start from zero resets them. The time stamp path takes the IO mutex instead and reads its inputs
 * as atomics.
 */
#include "device_clock.hpp"

#include "host_link.hpp"
#include "loopback_ring.hpp"
#include "plugin_state.hpp"
#include "truncate_to_unsigned.hpp"

#include <limits>
#include <mutex>

namespace sonmerith::driver {
namespace {

// The seed never changes, also not across rate changes.
constexpr std::uint64_t kTimeStampSeed = 1;

}  // namespace

splug_status StartDeviceIO() {
    const std::uint64_t now = host_link::HostTime();
    std::lock_guard lock(gPlugIn_StateMutex);
    if (gDevice_IOIsRunning == std::numeric_limits<std::uint64_t>::max()) {
        return SPLUG_ERROR_ILLEGAL_OPERATION;
    }
    if (gDevice_IOIsRunning == 0) {
        gDevice_IOIsRunning = 1;
        gDevice_NumberTimeStamps.store(0, std::memory_order_relaxed);
        gDevice_AnchorHostTime.store(now, std::memory_order_relaxed);
        LoopbackReset();
    } else {
        ++gDevice_IOIsRunning;
    }
    return SPLUG_OK;
}

splug_status StopDeviceIO() {
    std::lock_guard lock(gPlugIn_StateMutex);
    if (gDevice_IOIsRunning == 0) return SPLUG_ERROR_ILLEGAL_OPERATION;
    --gDevice_IOIsRunning;
    return SPLUG_OK;
}

ZeroTimeStamp GetDeviceZeroTimeStamp() {
    const std::uint64_t now = host_link::HostTime();
    std::lock_guard lock(gDevice_IOMutex);
    const double ticks_per_period = gDevice_HostTicksPerFrame.load(std::memory_order_relaxed) * kZeroTimeStampPeriod;
    const std::uint64_t anchor = gDevice_AnchorHostTime.load(std::memory_order_relaxed);
    std::uint64_t count = gDevice_NumberTimeStamps.load(std::memory_order_relaxed);
    // At 500 ticks per frame a period is 16384 × 500 = 8192000 ticks, so with count 0 the step
    // comes at anchor + 8192000.
    const std::uint64_t next_period = anchor + TruncateToUnsigned(ticks_per_period * static_cast<double>(count + 1));
    if (now >= next_period) {
        ++count;
        gDevice_NumberTimeStamps.store(count, std::memory_order_relaxed);
    }
    // Computed from the anchor each time, so rounding does not add up from period to period.
    const double host_time = static_cast<double>(count) * ticks_per_period + static_cast<double>(anchor);
    return {static_cast<double>(count) * kZeroTimeStampPeriod, TruncateToUnsigned(host_time), kTimeStampSeed};
}

}  // namespace sonmerith::driver
