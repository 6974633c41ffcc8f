#pragma once

// The plug-in's devices as devices of the simulated audio system, so that the audio layer finds
// them by UID and uses them like any other device.
//
// Each device the plug-in lists is published with the UID, name, channels, rates and transport
// the plug-in reports. From then on:
// - the system's IO cycles run the plug-in's IO operations: the first client's start is the
//   plug-in's StartIO, each cycle reads the input from the plug-in and writes the clients' mix
//   to it, at the position the plug-in's zero time stamps give the cycle's host time;
// - a nominal-rate write through the system becomes the plug-in's own nominal-rate property;
//   the plug-in asks the host for the configuration change, the host performs it with the
//   device's IO stopped, and the system then applies the new rate and tells its listeners;
// - property changes the plug-in notifies reach the system's listeners of the device.
//
// The host's clock must be the system's time source (TimeSourceClock), so that host time means
// the same on both sides.

#include "sonmerith/hal/sim/system.hpp"
#include "sonmerith/hal/time_source.hpp"
#include "sonmerith/pluginhost/host.hpp"
#include "sonmerith/pluginhost/host_clock.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

namespace sonmerith::pluginhost {

// The simulated system's time source as a host clock: nanoseconds, timebase 1:1.
class TimeSourceClock final : public HostClock {
public:
    explicit TimeSourceClock(hal::TimeSource& source) : source_(source) {}

    std::uint64_t now() const override { return source_.now_ns(); }
    Timebase timebase() const override { return {}; }
    // The system's time may move at any moment (its manual clock moves when a thread sleeps
    // through it), so a waiter looks again after a few milliseconds of real time.
    std::optional<std::chrono::steady_clock::time_point> real_time_at(std::uint64_t ticks) const override;

private:
    hal::TimeSource& source_;
};

class SimPublication {
public:
    // Publishes every device the plug-in lists. The host must outlive the publication.
    static std::expected<std::unique_ptr<SimPublication>, std::string> publish(
        Host& host, std::shared_ptr<hal::sim::System> system);

    // Unplugs the published devices and detaches them from the host.
    ~SimPublication();
    SimPublication(const SimPublication&) = delete;
    SimPublication& operator=(const SimPublication&) = delete;

    // The system's id of a plug-in device; hal::no_object when it was not published.
    hal::ObjectId system_id(splug_object_id plugin_device) const;

    class PublishedPlugInDevice;

private:
    SimPublication(Host& host, std::shared_ptr<hal::sim::System> system);

    Host& host_;
    std::shared_ptr<hal::sim::System> system_;
    std::vector<std::shared_ptr<PublishedPlugInDevice>> devices_;
    std::vector<std::size_t> listener_tokens_;
};

}  // namespace sonmerith::pluginhost
