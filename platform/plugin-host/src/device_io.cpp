#include "sonmerith/pluginhost/device_io.hpp"

#include "sonmerith/pluginhost/four_cc.hpp"
#include "sonmerith/pluginhost/host.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace sonmerith::pluginhost {
namespace {

constexpr std::uint32_t kStreams = four_cc("stm#");
constexpr std::uint32_t kVirtualFormat = four_cc("sfmt");
constexpr std::uint32_t kNominalSampleRate = four_cc("nsrt");

splug_time_stamp time_stamp(double sample_time, std::uint64_t host_time) {
    return {sample_time, host_time, 1.0,
            SPLUG_TIME_STAMP_SAMPLE_TIME_VALID | SPLUG_TIME_STAMP_HOST_TIME_VALID |
                SPLUG_TIME_STAMP_RATE_SCALAR_VALID,
            0};
}

// Host time of a sample time, from a zero time stamp; saturating at the ends of the range.
std::uint64_t host_time_of(const ZeroTimeStamp& zero, double sample_time, double ticks_per_frame) {
    const double host = static_cast<double>(zero.host_time) +
                        (sample_time - zero.sample_time) * ticks_per_frame;
    if (!(host > 0.0)) return 0;
    if (host >= static_cast<double>(std::numeric_limits<std::uint64_t>::max())) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    return static_cast<std::uint64_t>(host);
}

}  // namespace

DeviceIo::DeviceIo(Host& host, splug_object_id device) : host_(host), device_(device) {}

DeviceIo::~DeviceIo() {
    std::lock_guard lock(mutex_);
    for (const Client& client : clients_) host_.calls().stop_io(host_.driver(), device_, client.id);
}

void DeviceIo::set_frames_per_cycle(std::uint32_t frames) {
    std::lock_guard lock(mutex_);
    frames_per_cycle_ = std::max<std::uint32_t>(frames, 1);
}

bool DeviceIo::running() const {
    std::lock_guard lock(mutex_);
    return !clients_.empty();
}

splug_status DeviceIo::start(std::uint32_t client_id, IoProc proc, bool reads_input,
                             bool writes_output) {
    std::lock_guard lock(mutex_);
    const splug_status status = host_.calls().start_io(host_.driver(), device_, client_id);
    if (status != SPLUG_OK) return status;
    if (clients_.empty()) {
        read_layout_locked();
        restart_timeline_locked();
    }
    clients_.push_back({client_id, std::move(proc), reads_input, writes_output});
    return SPLUG_OK;
}

splug_status DeviceIo::stop(std::uint32_t client_id) {
    std::lock_guard lock(mutex_);
    const splug_status status = host_.calls().stop_io(host_.driver(), device_, client_id);
    const auto found = std::find_if(clients_.begin(), clients_.end(),
                                    [&](const Client& c) { return c.id == client_id; });
    if (found != clients_.end()) clients_.erase(found);
    return status;
}

std::expected<ZeroTimeStamp, splug_status> DeviceIo::zero_time_stamp() {
    std::lock_guard lock(mutex_);
    return zero_time_stamp_locked();
}

std::expected<ZeroTimeStamp, splug_status> DeviceIo::zero_time_stamp_locked() {
    ZeroTimeStamp zero{};
    const splug_status status = host_.calls().get_zero_time_stamp(
        host_.driver(), device_, 0, &zero.sample_time, &zero.host_time, &zero.seed);
    if (status != SPLUG_OK) return std::unexpected(status);
    return zero;
}

void DeviceIo::read_layout_locked() {
    const auto streams_in = host_.read_list<splug_object_id>(
        device_, {kStreams, SPLUG_SCOPE_INPUT, SPLUG_ELEMENT_MAIN});
    const auto streams_out = host_.read_list<splug_object_id>(
        device_, {kStreams, SPLUG_SCOPE_OUTPUT, SPLUG_ELEMENT_MAIN});
    input_stream_ = streams_in && !streams_in->empty() ? streams_in->front() : SPLUG_OBJECT_UNKNOWN;
    output_stream_ =
        streams_out && !streams_out->empty() ? streams_out->front() : SPLUG_OBJECT_UNKNOWN;
    const auto channels = [&](splug_object_id stream) -> std::uint32_t {
        if (stream == SPLUG_OBJECT_UNKNOWN) return 0;
        const auto format = host_.read<splug_stream_format>(stream, global_address(kVirtualFormat));
        return format ? format->channels_per_frame : 0;
    };
    input_channels_ = channels(input_stream_);
    output_channels_ = channels(output_stream_);

    const auto rate = host_.read<double>(device_, global_address(kNominalSampleRate));
    const Timebase timebase = host_.clock().timebase();
    host_ticks_per_frame_ =
        rate && *rate > 0.0 && timebase.numerator != 0
            ? 1e9 * timebase.denominator / timebase.numerator / *rate
            : 0.0;
}

void DeviceIo::restart_timeline_locked() {
    next_cycle_sample_ = 0.0;
}

std::size_t DeviceIo::run_due_cycles() {
    std::lock_guard lock(mutex_);
    std::size_t cycles = 0;
    while (!clients_.empty() && host_ticks_per_frame_ > 0.0) {
        const auto zero = zero_time_stamp_locked();
        if (!zero) break;
        const std::uint64_t now = host_.clock().now();
        const double elapsed_ticks =
            now >= zero->host_time ? static_cast<double>(now - zero->host_time)
                                   : -static_cast<double>(zero->host_time - now);
        const double current_sample = zero->sample_time + elapsed_ticks / host_ticks_per_frame_;
        if (next_cycle_sample_ + frames_per_cycle_ > current_sample) break;
        run_cycle_locked(*zero);
        ++cycles;
    }
    return cycles;
}

void DeviceIo::run_cycle_locked(const ZeroTimeStamp& zero) {
    const std::uint32_t frames = frames_per_cycle_;
    const double main = next_cycle_sample_;
    const auto& calls = host_.calls();
    const splug_driver_ref driver = host_.driver();

    splug_io_cycle_info info{};
    info.cycle_counter = cycle_counter_;
    info.buffer_frame_size = frames;
    const std::uint64_t now = host_.clock().now();
    info.current_time = time_stamp(zero.sample_time + (static_cast<double>(now) -
                                                       static_cast<double>(zero.host_time)) /
                                                          host_ticks_per_frame_,
                                   now);
    info.input_time = time_stamp(main, host_time_of(zero, main, host_ticks_per_frame_));
    info.main_time = info.input_time;
    info.output_time = time_stamp(main + frames, host_time_of(zero, main + frames,
                                                              host_ticks_per_frame_));
    info.device_host_ticks_per_frame = host_ticks_per_frame_;
    const IoCycle cycle{cycle_counter_, frames, info.main_time, info.input_time, info.output_time};

    input_.assign(static_cast<std::size_t>(frames) * input_channels_, 0.0f);
    output_.resize(static_cast<std::size_t>(frames) * output_channels_);

    const auto operate = [&](std::uint32_t operation, splug_object_id stream, float* buffer) {
        bool will_do = false;
        bool in_place = false;
        calls.will_do_io_operation(driver, device_, 0, operation, &will_do, &in_place);
        if (!will_do) return;
        calls.begin_io_operation(driver, device_, 0, operation, frames, &info);
        calls.do_io_operation(driver, device_, stream, 0, operation, frames, &info, buffer, nullptr);
        calls.end_io_operation(driver, device_, 0, operation, frames, &info);
    };

    const bool wants_input = std::any_of(clients_.begin(), clients_.end(),
                                         [](const Client& c) { return c.reads_input; });
    if (wants_input && input_stream_ != SPLUG_OBJECT_UNKNOWN) {
        operate(SPLUG_IO_READ_INPUT, input_stream_, input_.data());
    }
    for (const Client& client : clients_) {
        std::fill(output_.begin(), output_.end(), 0.0f);
        if (client.proc) {
            client.proc(cycle, client.reads_input ? std::span<const float>(input_)
                                                  : std::span<const float>(),
                        output_);
        }
        if (client.writes_output && output_stream_ != SPLUG_OBJECT_UNKNOWN) {
            operate(SPLUG_IO_WRITE_MIX, output_stream_, output_.data());
        }
    }
    next_cycle_sample_ = main + frames;
    ++cycle_counter_;
}

splug_status DeviceIo::with_io_stopped(const std::function<splug_status()>& change) {
    std::lock_guard lock(mutex_);
    const auto& calls = host_.calls();
    for (const Client& client : clients_) calls.stop_io(host_.driver(), device_, client.id);
    const splug_status status = change();
    for (const Client& client : clients_) calls.start_io(host_.driver(), device_, client.id);
    if (!clients_.empty()) {
        read_layout_locked();
        restart_timeline_locked();
    }
    return status;
}

}  // namespace sonmerith::pluginhost
