/*
 * Wraps the plug-in's calls for one device and converts between its sample time and host time.
 * read_layout() must come first: it fetches the streams, channel counts and rate that the
 * conversions and IO operations rely on. A cycle then starts from a zero time stamp, from which
 * cycle_info() derives the times handed to the plug-in with read_input() and write_mix().
 */
#include "sonmerith/pluginhost/device_link.hpp"

#include "sonmerith/pluginhost/four_cc.hpp"
#include "sonmerith/pluginhost/host.hpp"

#include <cmath>
#include <limits>

namespace sonmerith::pluginhost {
namespace {

constexpr std::uint32_t kStreams = four_cc("stm#");
constexpr std::uint32_t kVirtualFormat = four_cc("sfmt");
constexpr std::uint32_t kNominalSampleRate = four_cc("nsrt");

// The rate scalar is fixed at 1.0, and the flags declare the sample time, the host time and the
// scalar valid.
splug_time_stamp time_stamp(double sample_time, std::uint64_t host_time) {
    return {sample_time, host_time, 1.0,
            SPLUG_TIME_STAMP_SAMPLE_TIME_VALID | SPLUG_TIME_STAMP_HOST_TIME_VALID | SPLUG_TIME_STAMP_RATE_SCALAR_VALID,
            0};
}

}  // namespace

DeviceLink::DeviceLink(Host& host, splug_object_id device) : host_(host), device_(device) {}

// Uses the first stream of each direction. A missing stream or unreadable format gives 0 channels,
// which makes the caller's buffer for that direction empty.
void DeviceLink::read_layout() {
    const auto first_stream = [&](std::uint32_t scope) {
        const auto streams = host_.read_list<splug_object_id>(device_, {kStreams, scope, SPLUG_ELEMENT_MAIN});
        return streams && !streams->empty() ? streams->front() : SPLUG_OBJECT_UNKNOWN;
    };
    const auto channels = [&](splug_object_id stream) -> std::uint32_t {
        if (stream == SPLUG_OBJECT_UNKNOWN) return 0;
        const auto format = host_.read<splug_stream_format>(stream, global_address(kVirtualFormat));
        return format ? format->channels_per_frame : 0;
    };
    input_stream_ = first_stream(SPLUG_SCOPE_INPUT);
    output_stream_ = first_stream(SPLUG_SCOPE_OUTPUT);
    input_channels_ = channels(input_stream_);
    output_channels_ = channels(output_stream_);

    const auto rate = host_.read<double>(device_, global_address(kNominalSampleRate));
    const Timebase timebase = host_.clock().timebase();
    sample_rate_ = rate && *rate > 0.0 ? *rate : 0.0;
    // At 48,000 frames a second, a 1:1 timebase gives about 20,833.3 ticks per frame, and a
    // timebase of 125/3 gives 1e9 * 3 / 125 / 48,000 = 500. An unknown rate or a zero numerator
    // gives 0, which run_due_cycles() takes as no cycles to run.
    host_ticks_per_frame_ = sample_rate_ > 0.0 && timebase.numerator != 0
                                ? 1e9 * timebase.denominator / timebase.numerator / sample_rate_
                                : 0.0;
}

std::expected<ZeroTimeStamp, splug_status> DeviceLink::zero_time_stamp() const {
    ZeroTimeStamp zero{};
    const splug_status status =
        host_.calls().get_zero_time_stamp(host_.driver(), device_, 0, &zero.sample_time, &zero.host_time, &zero.seed);
    if (status != SPLUG_OK) return std::unexpected(status);
    return zero;
}

double DeviceLink::sample_time_at(const ZeroTimeStamp& zero, std::uint64_t host_time) const {
    if (host_ticks_per_frame_ <= 0.0) return zero.sample_time;
    // The smaller time is taken from the larger because unsigned subtraction would wrap. With a
    // zero stamp of sample 4,800 at host time 1,000,000 and 500 ticks per frame, host time
    // 1,005,000 is sample 4,810 and 995,000 is sample 4,790.
    const double elapsed = host_time >= zero.host_time ? static_cast<double>(host_time - zero.host_time)
                                                       : -static_cast<double>(zero.host_time - host_time);
    return zero.sample_time + elapsed / host_ticks_per_frame_;
}

std::uint64_t DeviceLink::host_time_at(const ZeroTimeStamp& zero, double sample_time) const {
    const double host = static_cast<double>(zero.host_time) + (sample_time - zero.sample_time) * host_ticks_per_frame_;
    // Written as a negation so that not-a-number also ends here. This check and the next keep the
    // cast within range, as converting a double outside the integer's range is undefined.
    if (!(host > 0.0)) return 0;
    if (host >= static_cast<double>(std::numeric_limits<std::uint64_t>::max())) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    return static_cast<std::uint64_t>(host);
}

// The input time is the start of the cycle and the output time lies one buffer later: for a cycle
// of 512 frames at sample 1,024, input is at 1,024 and output at 1,536. The current time is read
// from the clock separately and is usually later than the cycle's start.
splug_io_cycle_info DeviceLink::cycle_info(std::uint64_t counter, std::uint32_t frames, const ZeroTimeStamp& zero,
                                           double main_sample_time) const {
    splug_io_cycle_info info{};
    info.cycle_counter = counter;
    info.buffer_frame_size = frames;
    const std::uint64_t now = host_.clock().now();
    info.current_time = time_stamp(sample_time_at(zero, now), now);
    info.main_time = time_stamp(main_sample_time, host_time_at(zero, main_sample_time));
    info.input_time = info.main_time;
    info.output_time = time_stamp(main_sample_time + frames, host_time_at(zero, main_sample_time + frames));
    info.device_host_ticks_per_frame = host_ticks_per_frame_;
    return info;
}

// Leaves the buffer untouched when there is no stream or the plug-in declines the operation, so
// what the caller put there stands.
void DeviceLink::operate(std::uint32_t operation, splug_object_id stream, const splug_io_cycle_info& cycle,
                         float* buffer) const {
    if (stream == SPLUG_OBJECT_UNKNOWN) return;
    const auto& calls = host_.calls();
    const splug_driver_ref driver = host_.driver();
    const std::uint32_t frames = cycle.buffer_frame_size;
    // Starts as false so that a plug-in that leaves the answer unset counts as declining.
    bool will_do = false;
    bool in_place = false;
    calls.will_do_io_operation(driver, device_, 0, operation, &will_do, &in_place);
    if (!will_do) return;
    // The plug-in sees begin, do and end in this order, with the same cycle and frame count in all
    // three.
    calls.begin_io_operation(driver, device_, 0, operation, frames, &cycle);
    calls.do_io_operation(driver, device_, stream, 0, operation, frames, &cycle, buffer, nullptr);
    calls.end_io_operation(driver, device_, 0, operation, frames, &cycle);
}

void DeviceLink::read_input(const splug_io_cycle_info& cycle, float* interleaved) const {
    operate(SPLUG_IO_READ_INPUT, input_stream_, cycle, interleaved);
}

void DeviceLink::write_mix(const splug_io_cycle_info& cycle, float* interleaved) const {
    operate(SPLUG_IO_WRITE_MIX, output_stream_, cycle, interleaved);
}

splug_status DeviceLink::start_io(std::uint32_t client_id) const {
    return host_.calls().start_io(host_.driver(), device_, client_id);
}

splug_status DeviceLink::stop_io(std::uint32_t client_id) const {
    return host_.calls().stop_io(host_.driver(), device_, client_id);
}

}  // namespace sonmerith::pluginhost
