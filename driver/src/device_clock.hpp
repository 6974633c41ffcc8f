#pragma once

// The device's IO lifecycle and its clock.
//
// The device has no hardware: its clock is the host clock. StartIO and StopIO count the clients
// that run IO; the first StartIO anchors the clock at the current host time and resets the
// loopback. GetZeroTimeStamp names the start of the current zero-time-stamp period (16384
// frames): it moves on by at most one period per call, once the host time has passed the end
// of the period.

#include "sonmerith/pluginhost/plugin_interface.h"

#include <cstdint>

namespace sonmerith::driver {

struct ZeroTimeStamp {
    double sample_time;
    std::uint64_t host_time;
    std::uint64_t seed;
};

// Not real-time safe (state mutex). 'nope' when the count is at its maximum.
splug_status StartDeviceIO();
// Not real-time safe (state mutex). 'nope' when no client runs IO.
splug_status StopDeviceIO();
// Takes only the IO mutex; reads the host ticks per frame without the state mutex, so a rate
// change takes effect at the next call.
ZeroTimeStamp GetDeviceZeroTimeStamp();

}  // namespace sonmerith::driver
