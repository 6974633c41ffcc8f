#pragma once

// The host's side of one device's IO cycle.
//
// The device's clock is its zero time stamps: each names a sample time and the host time at
// which the device reached it. `run_due_cycles` reads the current host time, places it on the
// device's timeline through the latest zero time stamp and runs every cycle that has elapsed,
// asking for a fresh zero time stamp at each one. A cycle reads the device's input once (when a
// running client wants input), hands it to every running client's IO proc and writes each
// client's output to the device as its share of the mix.
//
// Threads: any thread may call the functions; one mutex serialises them, so an IO proc must not
// call back into its DeviceIo.

#include "sonmerith/pluginhost/device_link.hpp"
#include "sonmerith/pluginhost/plugin_interface.h"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <span>
#include <vector>

namespace sonmerith::pluginhost {

class Host;

// What an IO proc is told about its cycle.
struct IoCycle {
    std::uint64_t cycle_counter;
    std::uint32_t frames;
    // The cycle's position on the device timeline (sample time and host time).
    splug_time_stamp main_time;
    // Where the input of this cycle was captured.
    splug_time_stamp input_time;
    // When the output of this cycle will be presented.
    splug_time_stamp output_time;
};

class DeviceIo final : public IoOwner {
public:
    // Input and output are interleaved frames of 32-bit float, `frames` × channels samples.
    using IoProc = std::function<void(const IoCycle& cycle, std::span<const float> input, std::span<float> output)>;

    DeviceIo(Host& host, splug_object_id device);
    // Stops the IO of every client still running.
    ~DeviceIo() override;
    DeviceIo(const DeviceIo&) = delete;
    DeviceIo& operator=(const DeviceIo&) = delete;

    splug_object_id device() const { return link_.device(); }

    // Frames per cycle (512 until set); the next cycle uses the new size.
    void set_frames_per_cycle(std::uint32_t frames);

    // Starts a client's IO (the plug-in's StartIO). When it is the first running client, the
    // cycles begin at sample time 0 of the device's new zero time stamp.
    splug_status start(std::uint32_t client_id, IoProc proc, bool reads_input = true, bool writes_output = true);
    // Stops it (the plug-in's StopIO).
    splug_status stop(std::uint32_t client_id);
    bool running() const;

    // Runs every cycle that has elapsed by the host clock's current time; answers how many ran.
    std::size_t run_due_cycles();

    // Asks the plug-in for the device's zero time stamp.
    std::expected<ZeroTimeStamp, splug_status> zero_time_stamp();

    // Stops every running client's IO, runs `change`, then starts them again, so that the
    // device's clock and loopback restart from the change. Used for configuration changes.
    splug_status with_io_stopped(const std::function<splug_status()>& change) override;

private:
    struct Client {
        std::uint32_t id;
        IoProc proc;
        bool reads_input;
        bool writes_output;
    };

    // With the mutex held.
    void run_cycle_locked(const ZeroTimeStamp& zero);

    Host& host_;
    DeviceLink link_;

    mutable std::mutex mutex_;
    std::vector<Client> clients_;
    std::uint32_t frames_per_cycle_ = 512;
    double next_cycle_sample_ = 0.0;
    std::uint64_t cycle_counter_ = 0;
    std::vector<float> input_;
    std::vector<float> output_;
};

}  // namespace sonmerith::pluginhost
