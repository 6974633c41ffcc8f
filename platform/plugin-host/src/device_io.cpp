/*
 * Drives a device's IO cycles for its clients, on the thread that calls run_due_cycles(). start()
 * and stop() keep the client list in step with the plug-in, and each due cycle reads the input
 * once, then runs the clients one by one and writes their output through the link. The list, the
 * buffers and the sample position share one mutex, which is held while client procs run.
 */
#include "sonmerith/pluginhost/device_io.hpp"

#include "sonmerith/pluginhost/host.hpp"

#include <algorithm>

namespace sonmerith::pluginhost {

DeviceIo::DeviceIo(Host& host, splug_object_id device) : host_(host), link_(host, device) {}

DeviceIo::~DeviceIo() {
    std::lock_guard lock(mutex_);
    // Clients that never stopped are stopped here, which needs the plug-in's driver to be alive
    // still.
    for (const Client& client : clients_) link_.stop_io(client.id);
}

void DeviceIo::set_frames_per_cycle(std::uint32_t frames) {
    std::lock_guard lock(mutex_);
    // At least one frame, because a cycle of 0 frames would never move next_cycle_sample_ and
    // run_due_cycles() would not end.
    frames_per_cycle_ = std::max<std::uint32_t>(frames, 1);
}

bool DeviceIo::running() const {
    std::lock_guard lock(mutex_);
    return !clients_.empty();
}

splug_status DeviceIo::start(std::uint32_t client_id, IoProc proc, bool reads_input, bool writes_output) {
    std::lock_guard lock(mutex_);
    // The plug-in is asked first, so a client it refuses never enters the list.
    const splug_status status = link_.start_io(client_id);
    if (status != SPLUG_OK) return status;
    if (clients_.empty()) {
        // The first client: the device's clock starts over at sample time 0.
        link_.read_layout();
        next_cycle_sample_ = 0.0;
    }
    clients_.push_back({client_id, std::move(proc), reads_input, writes_output});
    return SPLUG_OK;
}

splug_status DeviceIo::stop(std::uint32_t client_id) {
    std::lock_guard lock(mutex_);
    const splug_status status = link_.stop_io(client_id);
    const auto found =
        std::find_if(clients_.begin(), clients_.end(), [&](const Client& c) { return c.id == client_id; });
    // The client leaves the list even when the plug-in reports an error. An id started twice has
    // two entries, and one stop removes one of them.
    if (found != clients_.end()) clients_.erase(found);
    return status;
}

std::expected<ZeroTimeStamp, splug_status> DeviceIo::zero_time_stamp() {
    std::lock_guard lock(mutex_);
    return link_.zero_time_stamp();
}

std::size_t DeviceIo::run_due_cycles() {
    std::lock_guard lock(mutex_);
    std::size_t cycles = 0;
    while (!clients_.empty() && link_.host_ticks_per_frame() > 0.0) {
        // A fresh zero time stamp for every cycle, as the device's clock moves on.
        const auto zero = link_.zero_time_stamp();
        if (!zero) break;
        const double current = link_.sample_time_at(*zero, host_.clock().now());
        // A cycle is due once its last frame has passed. With 512 frames, the next cycle at 0 and
        // the device at 1,300, the cycles at 0 and 512 run; the one at 1,024 would end at 1,536
        // and waits.
        if (next_cycle_sample_ + frames_per_cycle_ > current) break;
        run_cycle_locked(*zero);
        ++cycles;
    }
    return cycles;
}

void DeviceIo::run_cycle_locked(const ZeroTimeStamp& zero) {
    const std::uint32_t frames = frames_per_cycle_;
    const splug_io_cycle_info info = link_.cycle_info(cycle_counter_, frames, zero, next_cycle_sample_);
    const IoCycle cycle{cycle_counter_, frames, info.main_time, info.input_time, info.output_time};

    // Zeroed for every cycle, so clients hear silence when the device has no input stream or the
    // plug-in does not perform the read.
    input_.assign(std::size_t{frames} * link_.input_channels(), 0.0f);
    output_.resize(std::size_t{frames} * link_.output_channels());

    const bool wants_input =
        std::any_of(clients_.begin(), clients_.end(), [](const Client& c) { return c.reads_input; });
    if (wants_input) link_.read_input(info, input_.data());
    for (const Client& client : clients_) {
        // Cleared for each client, or one that fills only part of the buffer would send the
        // previous client's samples into the mix again.
        std::fill(output_.begin(), output_.end(), 0.0f);
        if (client.proc) {
            client.proc(cycle, client.reads_input ? std::span<const float>(input_) : std::span<const float>(), output_);
        }
        // Each client's output is its share of the mix; the plug-in adds them up.
        if (client.writes_output) link_.write_mix(info, output_.data());
    }
    next_cycle_sample_ += frames;
    ++cycle_counter_;
}

// Holding the mutex throughout keeps cycles and client changes out while the device is stopped.
// The client list is left as it is, so the same clients are started again afterwards.
splug_status DeviceIo::with_io_stopped(const std::function<splug_status()>& change) {
    std::lock_guard lock(mutex_);
    for (const Client& client : clients_) link_.stop_io(client.id);
    const splug_status status = change();
    for (const Client& client : clients_) link_.start_io(client.id);
    if (!clients_.empty()) {
        // The change may have altered the rate or the channels, so the layout is read again and
        // the cycles count from sample time 0 once more.
        link_.read_layout();
        next_cycle_sample_ = 0.0;
    }
    return status;
}

}  // namespace sonmerith::pluginhost
