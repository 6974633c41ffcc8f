#pragma once

// What a simulated device is: its names, buffer layouts, rates, clock and how it behaves.

#include "sonmerith/hal/string_ref.hpp"
#include "sonmerith/hal/types.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sonmerith::hal::sim {

// How many frames each IO cycle carries.
class FramesPerCallback {
public:
    // Every cycle the same.
    static FramesPerCallback fixed(std::uint32_t frames);
    // Cycles take the values in turn, starting over after the last.
    static FramesPerCallback sequence(std::vector<std::uint32_t> frames);
    // base ± a uniformly drawn amount up to `spread`, from a seeded generator (reproducible).
    static FramesPerCallback jitter(std::uint32_t base, std::uint32_t spread, std::uint64_t seed = 1);

    std::uint32_t largest() const;
    // The frames of cycle number `index`; `state` is the jitter generator, advanced per call.
    std::uint32_t frames_for(std::uint64_t index, std::uint64_t& state) const;
    std::uint64_t seed() const { return seed_; }

private:
    std::vector<std::uint32_t> values_{512};
    std::uint32_t spread_ = 0;
    std::uint64_t seed_ = 1;
};

// Where an input channel's samples come from (acoustic paths and loopback add to it).
struct Generator {
    enum class Kind {
        silence,   // zeros
        constant,  // `level` on every sample
        sine,      // level × sin(2π × frequency × position / nominal rate + phase)
        noise,     // white noise, uniform in [−level, level): a fixed function of the position,
                   // so that two runs (and two readers of one position) hear the same samples
        nothing,   // the channel delivers no input at all (a device whose channels all deliver
                   // nothing calls no input side: IO procs get no input buffers, units no
                   // input callback)
    };
    Kind kind = Kind::silence;
    double level = 0;
    double frequency = 0;
    double phase = 0;

    static Generator silence() { return {}; }
    static Generator constant(double level) { return {Kind::constant, level, 0, 0}; }
    static Generator sine(double frequency, double level, double phase = 0) {
        return {Kind::sine, level, frequency, phase};
    }
    static Generator noise(double level) { return {Kind::noise, level, 0, 0}; }
    static Generator nothing() { return {Kind::nothing, 0, 0, 0}; }

    // The sample at a position of the device's clock.
    float at(std::int64_t position, double nominal_rate) const;
};

// What a device does with a nominal-rate write it accepts.
struct RateBehaviour {
    enum class Policy {
        apply,       // the rate changes at once
        apply_late,  // success now, the rate changes `delay` later (simulated time)
        refuse,      // the write fails with `refusal`
        ignore,      // success, but the rate never changes
    };
    Policy policy = Policy::apply;
    std::chrono::nanoseconds delay{0};
    Status refusal = status::illegal_operation;
};

// How a string property of the device reads.
enum class StringBehaviour {
    direct,      // a string with a direct UTF-8 view
    copy_only,   // a string without direct view; copying works
    copy_fails,  // a string that cannot be converted
    null,        // the read succeeds with a null string
    unreadable,  // the read fails with status::unknown_property
};

struct DeviceDescription {
    std::string uid;
    std::string name;
    StringBehaviour uid_behaviour = StringBehaviour::direct;
    StringBehaviour name_behaviour = StringBehaviour::direct;

    // Channels per buffer, in order; empty: no buffers in that direction.
    std::vector<std::uint32_t> input_buffers;
    std::vector<std::uint32_t> output_buffers;

    double nominal_rate = 48000;
    // The rates a write may choose: exact rates are ranges with minimum == maximum.
    std::vector<RateRange> accepted_rates{{44100, 44100}, {48000, 48000}};
    RateBehaviour rate_behaviour;

    std::uint32_t transport = transport::usb;
    FramesPerCallback frames = FramesPerCallback::fixed(512);
    // The device's clock runs at nominal rate × (1 + ppm / 1e6) against host time.
    double clock_ppm = 0;
    // False: the device is listed but answers alive = 0 and refuses to run IO.
    bool alive = true;

    // Input generators by input channel (counted across buffers); missing ones are silence.
    std::vector<Generator> inputs;
    // Input channel c also hears output channel c of this device, `loopback_delay` frames
    // later (a loopback driver).
    bool loopback = false;
    std::uint32_t loopback_delay = 0;

    // How many frames of each output channel are kept for recorded() once the system records
    // (System::set_recording); later output is dropped (acoustic paths still hear it).
    std::size_t record_frames = std::size_t{1} << 22;

    std::uint32_t input_channels() const;
    std::uint32_t output_channels() const;
};

}  // namespace sonmerith::hal::sim
