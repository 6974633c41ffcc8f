/*
 * These tests act out what a user does to audio devices while a program is using them: unplugging,
 * replugging, changing the rate or the default output, and a device that stalls. Each test
 * registers listeners or starts an IO proc, performs the action on the simulated system, then
 * advances the manual clock or flushes notifications before checking the logs. Flushing comes
 * before listener counts are read, because notifications are delivered separately from the action.
 */
#include "sim_fixtures.hpp"

#include <gtest/gtest.h>

namespace sonmerith::hal {
namespace {

using namespace std::chrono_literals;
using testing::device;
using testing::ListenerLog;
using testing::ProcLog;

// Starts each test with two devices and `usb` as the default output. The member order matters:
// `builtin` is added first, and the device lists compared below expect it first.
class UserActions : public testing::SimTest {
protected:
    ObjectId builtin = system->add_device(device("builtin", {}, {2}));
    ObjectId usb = system->add_device(device("usb", {2}, {4}));

    void SetUp() override {
        ASSERT_EQ(write_value(system_object, {selector::default_output}, usb), status::ok);
        // Delivers the notification of this setup write now, so that listeners added by a test
        // count only the test's own changes.
        system->flush_notifications();
    }
};

TEST_F(UserActions, UnplugFiresListenersAndMovesTheDefaultOutput) {
    ListenerLog alive, devices, default_output;
    add_listener(usb, {selector::alive}, ListenerLog::proc, &alive);
    add_listener(system_object, {selector::devices}, ListenerLog::proc, &devices);
    add_listener(system_object, {selector::default_output}, ListenerLog::proc, &default_output);

    system->unplug(usb);
    system->flush_notifications();
    EXPECT_EQ(alive.count(), 1u);
    EXPECT_EQ(devices.count(), 1u);
    EXPECT_EQ(default_output.count(), 1u);
    // A dead id still answers the alive property, with 0, while other properties such as the uid
    // fail with bad_object.
    EXPECT_EQ(read_value<std::uint32_t>(usb, {selector::alive}), 0u);
    EXPECT_EQ(read_string(usb, {selector::uid}).error(), status::bad_object);
    EXPECT_EQ(read_array<ObjectId>(system_object, {selector::devices}), std::vector<ObjectId>{builtin});
    EXPECT_EQ(read_value<ObjectId>(system_object, {selector::default_output}), builtin);
    EXPECT_FALSE(system->find_device("usb").has_value());

    // Replugging brings the device back under a new id with the same uid and channels, so a client
    // has to find it again by uid.
    const ObjectId back = system->replug(usb);
    system->flush_notifications();
    EXPECT_NE(back, usb);
    EXPECT_EQ(devices.count(), 2u);
    EXPECT_EQ(system->find_device("usb"), back);
    EXPECT_EQ(read_array<ObjectId>(system_object, {selector::devices}), (std::vector<ObjectId>{builtin, back}));
    EXPECT_EQ(read_channel_count(back, scope::output), 4u);
    // The old id stays dead.
    EXPECT_EQ(read_value<std::uint32_t>(usb, {selector::alive}), 0u);

    // Removal names the same object, address, proc and client as the registration. The logs are
    // locals, so they must be unregistered before the test returns.
    remove_listener(usb, {selector::alive}, ListenerLog::proc, &alive);
    remove_listener(system_object, {selector::devices}, ListenerLog::proc, &devices);
    remove_listener(system_object, {selector::default_output}, ListenerLog::proc, &default_output);
}

TEST_F(UserActions, AnUnpluggedDeviceStopsCallingItsProcsWhichCanStillBeStopped) {
    ProcLog log;
    IoProcId proc = 0;
    ASSERT_EQ(create_io_proc(usb, ProcLog::proc, &log, proc), status::ok);
    ASSERT_EQ(start_io_proc(usb, proc), status::ok);
    system->advance(50ms);
    const auto before = log.entries.size();
    EXPECT_GT(before, 0u);
    system->unplug(usb);
    system->advance(50ms);
    EXPECT_EQ(log.entries.size(), before);
    // After an unplug the proc cannot be started again, but stop and destroy still succeed, so
    // ordinary teardown code works on a device that has gone.
    EXPECT_EQ(start_io_proc(usb, proc), status::bad_device);
    EXPECT_EQ(stop_io_proc(usb, proc), status::ok);
    EXPECT_EQ(destroy_io_proc(usb, proc), status::ok);
}

TEST_F(UserActions, AnOutsideRateChangeFiresListenersAndReclocksTheDevice) {
    ListenerLog rate;
    add_listener(usb, {selector::nominal_rate}, ListenerLog::proc, &rate);
    ProcLog log;
    IoProcId proc = 0;
    create_io_proc(usb, ProcLog::proc, &log, proc);
    start_io_proc(usb, proc);
    system->advance(1s);
    const auto at_change = log.entries.size();
    system->change_rate_from_outside(usb, 96000);
    system->advance(1s);
    stop_io_proc(usb, proc);
    system->flush_notifications();
    EXPECT_EQ(rate.count(), 1u);
    EXPECT_EQ(read_value<double>(usb, {selector::nominal_rate}), 96000.0);
    // Twice the cycles in the second second; sample time carries on without a jump.
    const auto after = log.entries.size() - at_change;
    // One second holds about 93.75 cycles of 512 frames at 48000 and 187.5 at 96000. The tolerance
    // of 2 absorbs the partial cycles at either end.
    EXPECT_NEAR(static_cast<double>(after), 2.0 * static_cast<double>(at_change), 2.0);
    for (std::size_t i = 1; i < log.entries.size(); ++i) {
        ASSERT_EQ(log.entries[i].output_time.sample_time, log.entries[i - 1].output_time.sample_time + 512);
    }
    remove_listener(usb, {selector::nominal_rate}, ListenerLog::proc, &rate);
}

TEST_F(UserActions, AStalledDeviceDeliversNothingUntilItResumes) {
    ProcLog log;
    IoProcId proc = 0;
    create_io_proc(usb, ProcLog::proc, &log, proc);
    start_io_proc(usb, proc);
    system->advance(100ms);
    const auto before = log.entries.size();
    system->stall(usb);
    system->advance(500ms);
    EXPECT_EQ(log.entries.size(), before);
    // A stall is not a stop: the device still counts as running, so this flag cannot be used to
    // detect one.
    EXPECT_TRUE(system->is_running(usb));
    system->stall(usb, false);
    system->advance(100ms);
    stop_io_proc(usb, proc);
    // Guards the index below: entry `before` is the first cycle after the stall.
    ASSERT_GT(log.entries.size(), before);
    // The frames of the stall are skipped, not delivered late.
    const double resumed = log.entries[before].output_time.sample_time;
    // 100 ms of running plus 500 ms of stall is 0.6 s, or sample 28800. The first cycle must start
    // there or less than one cycle later, before 29312.
    EXPECT_GE(resumed, 0.6 * 48000);
    EXPECT_LT(resumed, 0.6 * 48000 + 512);
}

TEST_F(UserActions, TheDefaultOutputChangedFromOutsideFiresItsListener) {
    ListenerLog log;
    add_listener(system_object, {selector::default_output}, ListenerLog::proc, &log);
    // The fixture made `usb` the default, so this is a real change and fires the listener once.
    system->set_default_output_from_outside(builtin);
    system->flush_notifications();
    EXPECT_EQ(log.count(), 1u);
    EXPECT_EQ(read_value<ObjectId>(system_object, {selector::default_output}), builtin);
    remove_listener(system_object, {selector::default_output}, ListenerLog::proc, &log);
}

}  // namespace
}  // namespace sonmerith::hal
