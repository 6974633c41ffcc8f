/*
 * Checks that faults injected into the simulated system hit the intended calls and nothing else.
 * Each test registers a fault or sets a rate behaviour on one device, makes ordinary calls and
 * looks at the statuses and at the state left behind. A fault is matched by call, object and
 * optionally selector, and counts down over matching calls; unless it is marked to repeat, later
 * calls succeed again.
 */
#include "sim_fixtures.hpp"

#include <gtest/gtest.h>

namespace sonmerith::hal {
namespace {

using namespace std::chrono_literals;
using sim::Call;
using sim::Fault;
using testing::device;
using testing::ListenerLog;
using testing::ProcLog;

class Faults : public testing::SimTest {
protected:
    ObjectId out = system->add_device(device("out", {2}, {2}));
};

TEST_F(Faults, TheNthMatchingCallFailsWithTheGivenStatus) {
    // The second read of this property on this device is the one that fails. The read of the
    // transport type in between does not advance the count, and the read after the failure works
    // because the fault is spent.
    system->inject(Fault::fail_nth(Call::read_property, 2, -50, out).on(selector::nominal_rate));
    EXPECT_TRUE(read_value<double>(out, {selector::nominal_rate}));
    EXPECT_TRUE(read_value<std::uint32_t>(out, {selector::transport_type}));  // not counted
    EXPECT_EQ(read_value<double>(out, {selector::nominal_rate}).error(), -50);
    EXPECT_TRUE(read_value<double>(out, {selector::nominal_rate}));
}

TEST_F(Faults, EveryCallFromTheNthOnFailsWhenAsked) {
    Fault f = Fault::fail_nth(Call::property_size, 1, status::unspecified, system_object);
    f.every = true;
    system->inject(f);
    // read_array asks for the property's size before its data, so a fault on the size call comes
    // back as the error of the whole read.
    EXPECT_EQ(read_array<ObjectId>(system_object, {selector::devices}).error(), status::unspecified);
    EXPECT_EQ(read_array<ObjectId>(system_object, {selector::devices}).error(), status::unspecified);
    system->clear_faults();
    EXPECT_TRUE(read_array<ObjectId>(system_object, {selector::devices}));
}

TEST_F(Faults, ARefusedWriteChangesNothing) {
    system->inject(Fault::refuse_write(out, selector::nominal_rate, status::illegal_operation));
    EXPECT_EQ(write_value(out, {selector::nominal_rate}, 44100.0), status::illegal_operation);
    EXPECT_EQ(read_value<double>(out, {selector::nominal_rate}), 48000.0);
}

TEST_F(Faults, AnIgnoredRateChangeSucceedsButNeverApplies) {
    // The write below answers ok even though nothing changes, so a caller has to read the rate
    // back to learn the outcome.
    system->set_rate_behaviour(out, {sim::RateBehaviour::Policy::ignore});
    ListenerLog log;
    add_listener(out, {selector::nominal_rate}, ListenerLog::proc, &log);
    EXPECT_EQ(write_value(out, {selector::nominal_rate}, 44100.0), status::ok);
    system->advance(1s);
    // Flushing first gives any queued notification the chance to arrive, so the zero count below
    // means that none was sent.
    system->flush_notifications();
    EXPECT_EQ(read_value<double>(out, {selector::nominal_rate}), 48000.0);
    EXPECT_EQ(log.count(), 0u);
    // The log is a local variable, so the listener must be gone before the test returns.
    remove_listener(out, {selector::nominal_rate}, ListenerLog::proc, &log);
}

TEST_F(Faults, ALateRateChangeAppliesAfterItsDelayAndThenNotifies) {
    system->set_rate_behaviour(out, {sim::RateBehaviour::Policy::apply_late, 30ms});
    ListenerLog log;
    add_listener(out, {selector::nominal_rate}, ListenerLog::proc, &log);
    EXPECT_EQ(write_value(out, {selector::nominal_rate}, 44100.0), status::ok);
    EXPECT_EQ(read_value<double>(out, {selector::nominal_rate}), 48000.0);
    // Checks both sides of the 30 ms delay: the old rate still holds at 29 ms, and the new one is
    // there at exactly 30.
    system->advance(29ms);
    EXPECT_EQ(read_value<double>(out, {selector::nominal_rate}), 48000.0);
    system->advance(1ms);
    EXPECT_EQ(read_value<double>(out, {selector::nominal_rate}), 44100.0);
    system->flush_notifications();
    EXPECT_EQ(log.count(), 1u);
    remove_listener(out, {selector::nominal_rate}, ListenerLog::proc, &log);
}

TEST_F(Faults, ARefusingDeviceAnswersItsStatus) {
    // The empty braces leave the delay at zero; the third value is the status, which the write
    // returns unchanged.
    system->set_rate_behaviour(out, {sim::RateBehaviour::Policy::refuse, {}, -10851});
    EXPECT_EQ(write_value(out, {selector::nominal_rate}, 44100.0), -10851);
}

TEST_F(Faults, NullIdsAnsweredWithSuccess) {
    system->inject(Fault::null_id(Call::create_io_proc));
    ProcLog log;
    // Starts from a value other than no_io_proc, so the check below proves that the call overwrote
    // it. The aggregate id further down is preset for the same reason.
    IoProcId proc = 1234;
    EXPECT_EQ(create_io_proc(out, ProcLog::proc, &log, proc), status::ok);
    EXPECT_EQ(proc, no_io_proc);

    system->inject(Fault::null_id(Call::read_property, 1, system_object).on(selector::default_output));
    // The null answer is given once; the next read shows that the real default was untouched.
    EXPECT_EQ(read_value<ObjectId>(system_object, {selector::default_output}), no_object);
    EXPECT_EQ(read_value<ObjectId>(system_object, {selector::default_output}), out);

    system->inject(Fault::null_id(Call::read_property, 1, out).on(selector::uid));
    auto uid = read_string(out, {selector::uid});
    // The read itself succeeds and the string inside is null, so callers need to check both.
    ASSERT_TRUE(uid);
    EXPECT_TRUE(uid->is_null());

    system->inject(Fault::null_id(Call::create_aggregate));
    AggregateDescription description{"Agg", "agg", "out", {{"out", false}}};
    ObjectId aggregate = 77;
    EXPECT_EQ(create_aggregate(description, aggregate), status::ok);
    EXPECT_EQ(aggregate, no_object);
}

TEST_F(Faults, IoProcCallsFailOnTheirTurn) {
    ProcLog log;
    IoProcId proc = 0;
    ASSERT_EQ(create_io_proc(out, ProcLog::proc, &log, proc), status::ok);
    system->inject(Fault::fail_nth(Call::start_io_proc, 1, status::unspecified, out));
    EXPECT_EQ(start_io_proc(out, proc), status::unspecified);
    // A failed start leaves the proc stopped, so the log stays empty although time passes. The
    // retry works because the fault is used up.
    system->advance(10ms);
    EXPECT_TRUE(log.entries.empty());
    EXPECT_EQ(start_io_proc(out, proc), status::ok);
    system->advance(10ms);
    EXPECT_FALSE(log.entries.empty());
    EXPECT_EQ(destroy_io_proc(out, proc), status::ok);
}

}  // namespace
}  // namespace sonmerith::hal
