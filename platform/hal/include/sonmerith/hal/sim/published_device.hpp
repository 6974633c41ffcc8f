#pragma once

// The place where a device implemented outside the simulated system — the plug-in host's
// virtual device — is published into it (System::publish_device).
//
// The simulated system keeps the device's objects, properties, listeners, clients and clock
// exactly as for its own devices; the publisher supplies what happens inside the device:
//
// - nominal-rate writes go to request_nominal_rate; an accepted change takes effect when the
//   publisher calls System::apply_published_rate (at once or later, from any thread);
// - io_started / io_stopped mark the first client starting and the last one stopping;
// - on each IO cycle the system asks read_input for the device's input buffers, runs the
//   device's clients, and hands the mix of everything they played to write_mix.
//
// A device can have more than one reader and writer: its own IO cycle, and the IO cycle of every
// running aggregate that contains it, each on its own clock. read_input and write_mix name the
// cycle's node (the object id of the device or aggregate whose cycle it is), so that the
// publisher can follow each stream on its own: hand every reader the same input, and sum the
// writers as an audio server mixes all its clients' output for a device.
//
// The device's clock runs at its nominal rate with no offset against host time; the time
// stamps passed in are on that clock. Property changes the publisher itself makes known go
// out through System::notify_published_change.

#include "sonmerith/hal/types.hpp"

namespace sonmerith::hal::sim {

class PublishedDevice {
public:
    virtual ~PublishedDevice() = default;

    // A client wrote the nominal rate (already checked against the accepted rates). Answer 0
    // to accept — then apply it with System::apply_published_rate — or a status to refuse.
    // Called on the writer's thread; must not call back into the system synchronously.
    virtual Status request_nominal_rate(double rate) = 0;

    // The first client started / the last client stopped. Control threads.
    virtual void io_started() {}
    virtual void io_stopped() {}

    // Real-time, on the IO thread of `node`, the device or an aggregate over it whose cycle
    // this is. `input` is zeroed beforehand.
    virtual void read_input(ObjectId node, const TimeStamp& input_time, BufferList input) = 0;
    virtual void write_mix(ObjectId node, const TimeStamp& output_time, ConstBufferList mix) = 0;
};

}  // namespace sonmerith::hal::sim
