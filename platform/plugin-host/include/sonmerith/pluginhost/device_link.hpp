#pragma once

// What the host knows about one of the plug-in's devices and how it runs the device's IO
// operations: the streams and their channels, the device's timeline as its zero time stamps
// describe it, and the read-input and write-mix operations of one cycle.
//
// Not thread-safe: its owner (DeviceIo, or the publication into the simulated system)
// serialises every call under its own lock.

#include "sonmerith/pluginhost/plugin_interface.h"

#include <cstdint>
#include <expected>
#include <functional>

namespace sonmerith::pluginhost {

class Host;

struct ZeroTimeStamp {
    double sample_time;
    std::uint64_t host_time;
    std::uint64_t seed;
};

// Stops a device's IO around a configuration change and starts it again afterwards.
class IoOwner {
public:
    virtual ~IoOwner() = default;
    virtual splug_status with_io_stopped(const std::function<splug_status()>& change) = 0;
};

class DeviceLink {
public:
    DeviceLink(Host& host, splug_object_id device);

    splug_object_id device() const { return device_; }

    // Reads the streams, their channels and the nominal rate (after IO starts and after a
    // configuration change).
    void read_layout();
    std::uint32_t input_channels() const { return input_channels_; }
    std::uint32_t output_channels() const { return output_channels_; }
    double sample_rate() const { return sample_rate_; }
    // Host ticks per frame at the nominal rate; 0 when the rate is unknown.
    double host_ticks_per_frame() const { return host_ticks_per_frame_; }

    std::expected<ZeroTimeStamp, splug_status> zero_time_stamp() const;
    // The device's sample time at a host time, and back, from a zero time stamp.
    double sample_time_at(const ZeroTimeStamp& zero, std::uint64_t host_time) const;
    std::uint64_t host_time_at(const ZeroTimeStamp& zero, double sample_time) const;

    // The cycle record for a cycle of `frames` frames at `main_sample_time`.
    splug_io_cycle_info cycle_info(std::uint64_t counter, std::uint32_t frames, const ZeroTimeStamp& zero,
                                   double main_sample_time) const;

    // The IO operations of one cycle on interleaved buffers of `cycle.buffer_frame_size`
    // frames; each does nothing when the plug-in will not do it.
    void read_input(const splug_io_cycle_info& cycle, float* interleaved) const;
    void write_mix(const splug_io_cycle_info& cycle, float* interleaved) const;

    splug_status start_io(std::uint32_t client_id) const;
    splug_status stop_io(std::uint32_t client_id) const;

private:
    void operate(std::uint32_t operation, splug_object_id stream, const splug_io_cycle_info& cycle,
                 float* buffer) const;

    Host& host_;
    const splug_object_id device_;
    splug_object_id input_stream_ = SPLUG_OBJECT_UNKNOWN;
    splug_object_id output_stream_ = SPLUG_OBJECT_UNKNOWN;
    std::uint32_t input_channels_ = 0;
    std::uint32_t output_channels_ = 0;
    double sample_rate_ = 0.0;
    double host_ticks_per_frame_ = 0.0;
};

}  // namespace sonmerith::pluginhost
