/*
 * Exercises three pieces of device control on a simulated audio system: moving the default output,
 * judging whether a device may be restored as default, and forcing a sample rate. Tests add
 * devices, inject refusals or rate behaviours, then compare both the returned error and the state
 * the system ends in. The rate tests also read the clock before and after, because how long a call
 * waits is part of what they check.
 */
#include "devices/sample_rate.hpp"
#include "sim_rig.hpp"
#include "sonmerith/audio/default_output.hpp"
#include "sonmerith/audio/restore_target.hpp"
#include "sonmerith/hal/sim/fault.hpp"

#include <gtest/gtest.h>

namespace sonmerith::audio {
namespace {

using namespace std::chrono_literals;
using hal::sim::Fault;
using hal::sim::RateBehaviour;
using hal::sim::StringBehaviour;
using test::sim_device;

class DefaultOutput : public test::SimRig {};

TEST_F(DefaultOutput, MovesToTheDeviceWithTheUid) {
    const hal::ObjectId builtin = add(sim_device("builtin", "Built-in Output", {}, {2}));
    const hal::ObjectId usb = add(sim_device("usb.audio", "USB Audio", {2}, {4}));
    // The first device added with outputs is already the default, so the move below is a real
    // change.
    ASSERT_EQ(system->default_output(), builtin);

    ASSERT_TRUE(set_default_output_uid("usb.audio"));
    EXPECT_EQ(system->default_output(), usb);
}

TEST_F(DefaultOutput, RefusesAnUnknownUidOrARefusalWithoutChangingIt) {
    const hal::ObjectId builtin = add(sim_device("builtin", "Built-in Output", {}, {2}));
    add(sim_device("mic", "Microphone", {1}, {}));  // has no outputs: the platform refuses it
    add(sim_device("usb.audio", "USB Audio", {2}, {4}));

    // An unknown UID has its own error kind, while a refused write gives a device error that names
    // the UID but not the status.
    EXPECT_EQ(set_default_output_uid("missing").error(), core::AudioError::device_not_found("missing"));
    EXPECT_EQ(system->default_output(), builtin);

    EXPECT_EQ(set_default_output_uid("mic").error(), core::AudioError::device("failed to set default output to mic"));
    EXPECT_EQ(system->default_output(), builtin);

    system->inject(Fault::refuse_write(hal::system_object, hal::selector::default_output, hal::status::unspecified));
    EXPECT_EQ(set_default_output_uid("usb.audio").error(),
              core::AudioError::device("failed to set default output to usb.audio"));
    EXPECT_EQ(system->default_output(), builtin);
}

class RestoreTarget : public test::SimRig {};

TEST_F(RestoreTarget, RefusesVirtualLoopbackAndRoutingDevices) {
    struct Case {
        std::string uid, name;
        std::uint32_t transport;
        StringBehaviour uid_behaviour = StringBehaviour::direct;
        bool forbidden;
    };
    // The first row is an acceptable device, and the next five each change the UID, name or
    // transport into something forbidden. The last two show the limits: a forbidden UID that
    // cannot be read does not count, and an aggregate device is allowed.
    const Case cases[] = {
        {"usb.audio", "USB Audio", hal::transport::usb, StringBehaviour::direct, false},
        {"sonmerith.audio", "Anything", hal::transport::usb, StringBehaviour::direct, true},
        {"com.x.loopback", "Plain", hal::transport::usb, StringBehaviour::direct, true},
        {"plain", "BlackHole 16ch", hal::transport::usb, StringBehaviour::direct, true},
        {"plain", "Sonmerith Audio", hal::transport::usb, StringBehaviour::direct, true},
        {"plain", "Plain", hal::transport::virtual_device, StringBehaviour::direct, true},
        {"sonmerith.audio", "Plain", hal::transport::usb, StringBehaviour::unreadable, false},
        {"plain", "Plain", hal::transport::aggregate, StringBehaviour::direct, false},
    };
    for (const Case& c : cases) {
        auto description = sim_device(c.uid, c.name, {}, {2});
        description.transport = c.transport;
        description.uid_behaviour = c.uid_behaviour;
        // Devices pile up in one system and several share the UID "plain". That does no harm, as
        // the check is given the object number rather than a UID.
        const hal::ObjectId id = add(description);
        EXPECT_EQ(forbidden_restore_device(id), c.forbidden) << c.uid << " / " << c.name;
    }
}

TEST_F(RestoreTarget, UnreadableTransportIsNoObjection) {
    auto description = sim_device("plain", "Plain", {}, {2});
    description.transport = hal::transport::virtual_device;
    const hal::ObjectId id = add(description);
    // The transport is virtual, which would forbid the device if it could be read. With the read
    // refused, the UID and name decide alone.
    system->inject(Fault::refuse_read(id, hal::selector::transport_type, hal::status::unknown_property));
    EXPECT_FALSE(forbidden_restore_device(id));
}

class NominalRate : public test::SimRig {
protected:
    hal::ObjectId add_at(double rate, RateBehaviour behaviour = {}) {
        auto description = sim_device("usb.audio", "USB Audio", {2}, {2});
        description.nominal_rate = rate;
        // 48000.4 is listed as a rate of its own so that a device can start slightly off the
        // requested 48000.
        description.accepted_rates = {{44100, 44100}, {48000, 48000}, {48000.4, 48000.4}};
        description.rate_behaviour = behaviour;
        return add(description);
    }
};

TEST_F(NominalRate, WithinOneHertzIsLeftAloneWithoutAWrite) {
    const hal::ObjectId id = add_at(48000.4);
    // Any write would now fail, so success shows that none was tried: 48000.4 is only 0.4 Hz from
    // 48000.
    system->inject(Fault::refuse_write(id, hal::selector::nominal_rate, hal::status::illegal_operation));
    const auto start = now();
    EXPECT_TRUE(force_device_sample_rate(id, 48000));
    EXPECT_EQ(now(), start);
    EXPECT_EQ(system->nominal_rate(id), 48000.4);
}

TEST_F(NominalRate, AppliedAtOnceSucceedsWithoutWaiting) {
    const hal::ObjectId id = add_at(44100);
    const auto start = now();
    EXPECT_TRUE(force_device_sample_rate(id, 48000));
    // An unchanged clock shows that the rate is read back before the first wait, not after it.
    EXPECT_EQ(now(), start);
    EXPECT_EQ(system->nominal_rate(id), 48000);
}

TEST_F(NominalRate, RefusedWriteReportsTheRateAndTheStatus) {
    const hal::ObjectId refusing = add_at(44100, {RateBehaviour::Policy::refuse, 0ns, -10851});
    EXPECT_EQ(force_device_sample_rate(refusing, 48000).error(),
              core::AudioError::device("could not set device sample rate to 48000 Hz (OSStatus -10851)"));

    // The status is printed as a decimal number here: the characters of 'nope' are the bytes 6E 6F
    // 70 65, which read as one big-endian number give 1852797029.
    const hal::ObjectId other = add_at(44100);
    EXPECT_EQ(force_device_sample_rate(other, 96000).error(),  // not among its rates: 'nope'
              core::AudioError::device("could not set device sample rate to 96000 Hz (OSStatus 1852797029)"));
    EXPECT_EQ(system->nominal_rate(other), 44100);
}

TEST_F(NominalRate, IgnoredChangeFailsAfterHalfASecond) {
    // The write itself reports success and the rate stays put, so only reading it back can reveal
    // the failure.
    const hal::ObjectId id = add_at(44100, {RateBehaviour::Policy::ignore});
    const auto start = now();
    EXPECT_EQ(force_device_sample_rate(id, 48000).error(),
              core::AudioError::device("device did not switch to 48000 Hz"));
    EXPECT_EQ(now() - start, 500ms);
    EXPECT_EQ(system->nominal_rate(id), 44100);
}

TEST_F(NominalRate, LateChangeSucceedsOnceTheDeviceReportsIt) {
    // The change lands at 205 ms, between two reads, so the call returns 5 ms later and well
    // inside the 500 ms limit.
    const hal::ObjectId id = add_at(44100, {RateBehaviour::Policy::apply_late, 205ms});
    const auto start = now();
    EXPECT_TRUE(force_device_sample_rate(id, 48000));
    EXPECT_EQ(now() - start, 210ms);  // seen at the first read after the change
    EXPECT_EQ(system->nominal_rate(id), 48000);
}

TEST_F(NominalRate, TooLateAChangeFailsAndTheDeviceKeepsWhatItReaches) {
    // 700 ms is beyond the 500 ms wait, so the call gives up while the change is still pending.
    const hal::ObjectId id = add_at(44100, {RateBehaviour::Policy::apply_late, 700ms});
    EXPECT_EQ(force_device_sample_rate(id, 48000).error(),
              core::AudioError::device("device did not switch to 48000 Hz"));
    // 500 ms of waiting plus 300 ms makes 800 ms, past the 700 ms delay. A failed call therefore
    // does not mean that the device stays at its old rate.
    system->advance(300ms);
    EXPECT_EQ(system->nominal_rate(id), 48000);
}

}  // namespace
}  // namespace sonmerith::audio
