// The driver interface and its lifecycle: factory, query-interface, reference counting,
// initialisation from the host's storage and configuration changes, with a host clock whose
// ticks are not nanoseconds.

#include "plugin_fixture.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace sonmerith::driver_test {
namespace {

using pluginhost::ConfigurationChange;
using pluginhost::PlugInStorage;
using pluginhost::Value;

constexpr splug_status kBadObject = SPLUG_ERROR_BAD_OBJECT;

constexpr splug_uuid kPlugInType = SPLUG_UUID_PLUGIN_TYPE;
constexpr splug_uuid kDriverInterface = SPLUG_UUID_DRIVER_INTERFACE;
constexpr splug_uuid kUnknownInterface = SPLUG_UUID_UNKNOWN_INTERFACE;
// Differs from the three identifiers above, to stand for an interface the plug-in does not offer.
constexpr splug_uuid kOtherInterface{
    {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0x4D, 0xEF, 0x80, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07}};

// The reference count as AddRef and Release report it.
std::uint32_t reference_count(LoadedPlugIn& plugin) {
    // The pair leaves the count as it found it: from 1 it goes to 2 and back, and 1 is returned.
    // That holds only below the maximum, where add_ref still raises the count.
    const std::uint32_t raised = plugin.calls().add_ref(plugin.driver());
    const std::uint32_t count = plugin.calls().release(plugin.driver());
    EXPECT_EQ(raised, count + 1);
    return count;
}

// Another table's reference: same operations, different identity.
splug_driver_ref foreign_driver(LoadedPlugIn& plugin) {
    // Static, because the caller keeps the address of this variable after the function returns.
    // The address is what differs from the plug-in's own reference; the operations behind it are
    // the same. It is set again on each call since every test loads its own plug-in.
    static const splug_driver_interface* table = nullptr;
    table = &plugin.calls();
    return &table;
}

// The factory hands out the driver pointer without adding a reference, unlike query_interface, so
// the count must be the same before and after.
TEST(DriverFactory, AnswersTheDriverOnlyForThePlugInTypeAndCountsNothing) {
    LoadedPlugIn plugin;
    const std::uint32_t before = reference_count(plugin);
    EXPECT_EQ(before, 1U) << "the host's query for the driver interface is the one reference";

    const auto factory = plugin.host().factory();
    EXPECT_EQ(factory(nullptr, &kPlugInType), static_cast<const void*>(plugin.driver()));
    // Even the driver interface's own identifier is refused here: the factory is asked for a
    // plug-in type, not for an interface.
    for (const splug_uuid& other : {kDriverInterface, kUnknownInterface, kOtherInterface}) {
        EXPECT_EQ(factory(nullptr, &other), nullptr);
    }
    EXPECT_EQ(factory(nullptr, nullptr), nullptr);
    EXPECT_EQ(reference_count(plugin), before);
}

// The cases share one plug-in, so each compares the count with its value just before the query
// rather than with a fixed number.
TEST(DriverQueryInterface, OffersTheUnknownAndDriverInterfacesAndCountsEachAnswer) {
    struct Case {
        const char* name;
        splug_uuid interface_id;
        splug_status status;
        std::uint32_t count_change;
    };
    const std::vector<Case> cases{
        {"unknown interface", kUnknownInterface, SPLUG_OK, 1},
        {"driver interface", kDriverInterface, SPLUG_OK, 1},
        {"plug-in type", kPlugInType, SPLUG_ERROR_NO_INTERFACE, 0},
        {"another interface", kOtherInterface, SPLUG_ERROR_NO_INTERFACE, 0},
    };
    LoadedPlugIn plugin;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint32_t before = reference_count(plugin);
        void* out = nullptr;
        EXPECT_EQ(plugin.calls().query_interface(plugin.driver(), &c.interface_id, &out), c.status);
        EXPECT_EQ(reference_count(plugin), before + c.count_change);
        if (c.status == SPLUG_OK) {
            // Both accepted identifiers lead to the same pointer, the driver reference itself.
            EXPECT_EQ(out, static_cast<const void*>(plugin.driver()));
        }
    }

    // A fresh null pointer, so the last check shows that the refused queries given it left no
    // driver in it.
    void* out = nullptr;
    EXPECT_EQ(plugin.calls().query_interface(plugin.driver(), &kDriverInterface, nullptr), kIllegal);
    EXPECT_EQ(plugin.calls().query_interface(plugin.driver(), nullptr, &out), kIllegal);
    EXPECT_EQ(plugin.calls().query_interface(foreign_driver(plugin), &kDriverInterface, &out), kBadObject);
    EXPECT_EQ(out, nullptr);
}

// The count sticks at 0 and at the largest 32-bit value instead of wrapping round.
TEST(DriverReferenceCount, SaturatesAtBothEnds) {
    LoadedPlugIn plugin({.module = Module::TestVariant});
    // The entry point is exported only by the test variant of the module, hence the module option
    // above.
    const auto set_count = reinterpret_cast<void (*)(std::uint32_t)>(plugin.symbol("SonmerithAudioTest_SetRefCount"));
    ASSERT_NE(set_count, nullptr);
    const auto& calls = plugin.calls();
    constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();

    // Starting one below the maximum, the first add_ref reaches it and the second must stay there.
    set_count(kMax - 1);
    EXPECT_EQ(calls.add_ref(plugin.driver()), kMax);
    EXPECT_EQ(calls.add_ref(plugin.driver()), kMax);
    void* out = nullptr;
    EXPECT_EQ(calls.query_interface(plugin.driver(), &kUnknownInterface, &out), SPLUG_OK);
    // The successful query also tried to add a reference at the maximum. Had it wrapped to 0, this
    // release would answer 0 instead of the maximum less one.
    EXPECT_EQ(calls.release(plugin.driver()), kMax - 1) << "the query did not wrap the count";

    // The second release finds 0 and stays there. The add_ref after it gets 1, so the driver still
    // answers once its count has reached 0; its state lives as long as the process.
    set_count(1);
    EXPECT_EQ(calls.release(plugin.driver()), 0U);
    EXPECT_EQ(calls.release(plugin.driver()), 0U);
    EXPECT_EQ(calls.add_ref(plugin.driver()), 1U);

    // These two operations return a count and not a status, so 0 is how they refuse a foreign
    // reference. The real count is still 1 from the step before, which makes the next add_ref
    // answer 2.
    EXPECT_EQ(calls.add_ref(foreign_driver(plugin)), 0U);
    EXPECT_EQ(calls.release(foreign_driver(plugin)), 0U);
    EXPECT_EQ(calls.add_ref(plugin.driver()), 2U) << "another driver's calls changed nothing";
}

// The foreign reference has working operations behind it, so a call that failed to compare
// identities would go through and answer something other than the bad-object status.
TEST(DriverInterface, EveryOperationRefusesAnotherDriversReference) {
    LoadedPlugIn plugin;
    const auto& calls = plugin.calls();
    const splug_driver_ref other = foreign_driver(plugin);
    const splug_property_address name = address(four_cc("lnam"));
    std::uint32_t size = 0;
    std::uint32_t value = 0;
    bool flag = false;
    double sample_time = 0;
    std::uint64_t host_time = 0;
    std::uint64_t seed = 0;
    splug_object_id created = 0;
    const splug_io_cycle_info cycle{};
    float frames[4] = {};

    // The calls run while the list is being built, in the order written, and share the output
    // variables. That is harmless because only the statuses are checked. Several pass null for
    // other arguments, and the reference must still decide the answer.
    const std::vector<std::pair<const char*, splug_status>> answers{
        {"Initialize", calls.initialize(other, plugin.host().host_interface())},
        {"CreateDevice", calls.create_device(other, nullptr, nullptr, &created)},
        {"DestroyDevice", calls.destroy_device(other, kDevice)},
        {"AddDeviceClient", calls.add_device_client(other, kDevice, nullptr)},
        {"RemoveDeviceClient", calls.remove_device_client(other, kDevice, nullptr)},
        {"PerformDeviceConfigurationChange", calls.perform_device_configuration_change(other, kDevice, 48000, nullptr)},
        {"AbortDeviceConfigurationChange", calls.abort_device_configuration_change(other, kDevice, 48000, nullptr)},
        {"IsPropertySettable", calls.is_property_settable(other, 2, 0, &name, &flag)},
        {"GetPropertyDataSize", calls.get_property_data_size(other, 2, 0, &name, 0, nullptr, &size)},
        {"GetPropertyData", calls.get_property_data(other, 2, 0, &name, 0, nullptr, sizeof value, &size, &value)},
        {"SetPropertyData", calls.set_property_data(other, 2, 0, &name, 0, nullptr, sizeof value, &value)},
        {"StartIO", calls.start_io(other, kDevice, 0)},
        {"StopIO", calls.stop_io(other, kDevice, 0)},
        {"GetZeroTimeStamp", calls.get_zero_time_stamp(other, kDevice, 0, &sample_time, &host_time, &seed)},
        {"WillDoIOOperation", calls.will_do_io_operation(other, kDevice, 0, SPLUG_IO_READ_INPUT, &flag, &flag)},
        {"BeginIOOperation", calls.begin_io_operation(other, kDevice, 0, SPLUG_IO_READ_INPUT, 2, &cycle)},
        {"DoIOOperation", calls.do_io_operation(other, kDevice, 4, 0, SPLUG_IO_READ_INPUT, 2, &cycle, frames, nullptr)},
        {"EndIOOperation", calls.end_io_operation(other, kDevice, 0, SPLUG_IO_READ_INPUT, 2, &cycle)},
    };
    for (const auto& [operation, status] : answers) {
        EXPECT_EQ(status, kBadObject) << operation;
    }
    // has_property returns a bool and has no status to give, so its refusal is false and it is
    // checked apart from the list.
    EXPECT_FALSE(calls.has_property(other, 2, 0, &name));
}

TEST(DriverInterface, DevicesAreFixedAndOnlyTheDeviceTakesClients) {
    LoadedPlugIn plugin;
    const auto& calls = plugin.calls();
    splug_object_id created = 0;
    EXPECT_EQ(calls.create_device(plugin.driver(), nullptr, nullptr, &created), SPLUG_ERROR_UNSUPPORTED_OPERATION);
    EXPECT_EQ(calls.destroy_device(plugin.driver(), kDevice), SPLUG_ERROR_UNSUPPORTED_OPERATION);

    const splug_client_info client{7, 1234, nullptr};
    // Among these only the device may take clients; the plug-in, the box, a stream and an ID of 0
    // are refused.
    for (const splug_object_id object : {0U, 1U, 2U, 3U, 4U, 12U}) {
        const splug_status expected = object == kDevice ? SPLUG_OK : kBadObject;
        SCOPED_TRACE(object);
        EXPECT_EQ(calls.add_device_client(plugin.driver(), object, &client), expected);
        EXPECT_EQ(calls.remove_device_client(plugin.driver(), object, &client), expected);
        // Aborting is accepted for the device although no change was requested beforehand.
        EXPECT_EQ(calls.abort_device_configuration_change(plugin.driver(), object, 48000, nullptr), expected);
    }
}

// ---- Initialisation from storage ---------------------------------------------------------------

struct StoredAcquired {
    // Serves as the test's name too, after the suite's name function has replaced characters that
    // are not allowed there.
    const char* name;
    std::function<Value()> stored;  // empty: nothing stored
    // The acquired state expected after loading.
    bool acquired;
};

// Each stored value becomes a test of its own with a newly loaded plug-in, because the flag is
// taken from storage at initialisation.
class DriverInitializeAcquired : public ::testing::TestWithParam<StoredAcquired> {};

TEST_P(DriverInitializeAcquired, ReadsTheStoredFlag) {
    const StoredAcquired& c = GetParam();
    // The callback fills the storage before the plug-in is initialised; a value stored later would
    // not be seen by these reads.
    LoadedPlugIn plugin({}, [&](PlugInStorage& storage) {
        // An empty function tests false. Calling it would throw, so the check also guards the case
        // with nothing stored.
        if (c.stored) storage.set("box acquired", c.stored());
    });
    auto& host = plugin.host();
    EXPECT_EQ(host.read<std::uint32_t>(2, address(four_cc("bxon"))), c.acquired ? 1U : 0U);
    const auto devices = host.read_list<splug_object_id>(1, address(four_cc("dev#")));
    // Stops the test here when the read failed, before the list is dereferenced.
    ASSERT_TRUE(devices);
    EXPECT_EQ(*devices, (c.acquired ? std::vector<splug_object_id>{3} : std::vector<splug_object_id>{}));
    const auto owned = host.read_list<splug_object_id>(1, address(four_cc("ownd")));
    EXPECT_EQ(*owned, (c.acquired ? std::vector<splug_object_id>{2, 3} : std::vector<splug_object_id>{2}));
}

// Zero means not acquired and any other number acquired. 2^32 has 32 zero low bits, so cutting it
// to 32 bits would wrongly give 0; 0.4 loses its fraction and becomes 0, while 2.5 becomes 2. With
// nothing stored, or with a string, even "0", the flag stays at its default of true.
INSTANTIATE_TEST_SUITE_P(
    StoredValues, DriverInitializeAcquired,
    ::testing::Values(StoredAcquired{"nothing", {}, true},
                      StoredAcquired{"boolean true", [] { return Value::boolean(true); }, true},
                      StoredAcquired{"boolean false", [] { return Value::boolean(false); }, false},
                      StoredAcquired{"number 0", [] { return Value::integer(0); }, false},
                      StoredAcquired{"number 7", [] { return Value::integer(7); }, true},
                      StoredAcquired{"number -1", [] { return Value::integer(-1); }, true},
                      StoredAcquired{"number 2^32 saturates, not 0", [] { return Value::integer(1LL << 32); }, true},
                      StoredAcquired{"real 0.4 reads as 0", [] { return Value::real(0.4); }, false},
                      StoredAcquired{"real 2.5", [] { return Value::real(2.5); }, true},
                      StoredAcquired{"string", [] { return Value::string("0"); }, true}),
    [](const auto& param_info) {
        std::string name = param_info.param.name;
        for (char& ch : name) {
            // Test names may hold only letters, digits and underscores: "number -1" becomes
            // "number__1". The names must stay distinct after this. The cast is needed because
            // isalnum is undefined for negative char values.
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        }
        return name;
    });

// An empty string is still a string and replaces the default name; a value of another type leaves
// the default in place.
TEST(DriverInitialize, ReadsAStoredBoxNameOnlyWhenItIsAString) {
    struct Case {
        const char* name;
        std::function<Value()> stored;
        std::string box_name;
    };
    const std::vector<Case> cases{
        {"nothing", {}, "Sonmerith"},
        {"a string", [] { return Value::string("Studio Desk"); }, "Studio Desk"},
        {"an empty string", [] { return Value::string(""); }, ""},
        {"a number", [] { return Value::integer(5); }, "Sonmerith"},
        {"a boolean", [] { return Value::boolean(true); }, "Sonmerith"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new plug-in for each case, so no name carries over from the case before.
        LoadedPlugIn plugin({}, [&](PlugInStorage& storage) {
            if (c.stored) storage.set("box name", c.stored());
        });
        EXPECT_EQ(read_text(plugin.host(), 2, four_cc("lnam")), c.box_name);
    }
}

TEST(DriverInitialize, KeepsTheStoredNameAsItsOwnReference) {
    Value name = Value::string("Kept");
    LoadedPlugIn plugin({}, [&](PlugInStorage& storage) { storage.set("box name", name); });
    // Drops the storage's reference, leaving two holders to count: `name` here and the plug-in.
    plugin.storage().erase("box name");
    EXPECT_EQ(splug_retain_count(name.get()), 2U) << "this test's and the plug-in's";
    {
        auto read = plugin.host().read_value(2, address(four_cc("lnam")));
        ASSERT_TRUE(read);
        // Compares the pointers: the reader receives the very object that was stored, not an equal
        // copy.
        EXPECT_EQ(read->get(), name.get());
        EXPECT_EQ(splug_retain_count(name.get()), 3U) << "the reader got a retained reference";
    }
    // The reader's reference went away with the block, which brings the count from 3 back to 2.
    EXPECT_EQ(splug_retain_count(name.get()), 2U);
}

// ---- The device clock follows the host timebase -----------------------------------------------

struct ClockCase {
    // One tick lasts numerator / denominator nanoseconds.
    pluginhost::Timebase timebase;
    double rate;
};

// The zero-time-stamp period in host ticks, from seconds: 16384 frames at `rate`.
double period_ticks(const ClockCase& c) {
    // Seconds to nanoseconds, then divided by the length of a tick. At 44100 Hz and 125/3, 16384
    // frames last about 371519274 ns, which is about 8916462.6 ticks.
    return 16384.0 / c.rate * 1e9 * c.timebase.denominator / c.timebase.numerator;
}

TEST(DriverClock, PeriodIsSixteenThousandFramesInHostTicksOfTheTimebase) {
    // The timebases cover ticks longer than a nanosecond, equal to one and shorter than one, so a
    // swapped numerator and denominator would show.
    for (const ClockCase& c : {ClockCase{{125, 3}, 44100.0}, ClockCase{{1, 1}, 44100.0}, ClockCase{{3, 7}, 96000.0}}) {
        SCOPED_TRACE(::testing::Message() << c.timebase.numerator << "/" << c.timebase.denominator << " at " << c.rate);
        LoadedPlugIn plugin({.timebase = c.timebase});
        // The device starts at 44100, so only another rate needs the change. It is made directly
        // on the driver, before IO starts and sets the anchor.
        if (c.rate != 44100.0) {
            ASSERT_EQ(plugin.calls().perform_device_configuration_change(plugin.driver(), kDevice,
                                                                         static_cast<std::uint64_t>(c.rate), nullptr),
                      SPLUG_OK);
        }
        auto& io = plugin.host().device_io(kDevice);
        ASSERT_EQ(io.start(1, {}), SPLUG_OK);
        // The clock moves only when the test sets it, so this is still the time at which IO
        // started.
        const std::uint64_t anchor = plugin.clock().now();
        // Drops the fraction of a tick: 8916462.6 becomes 8916462.
        const auto period = static_cast<std::uint64_t>(period_ticks(c));

        // One tick before the period ends the stamp must still be the first, at the anchor itself.
        plugin.clock().set(anchor + period - 1);
        auto stamp = io.zero_time_stamp();
        ASSERT_TRUE(stamp);
        EXPECT_EQ(stamp->sample_time, 0.0);
        EXPECT_EQ(stamp->host_time, anchor);

        // The next stamp is due at the whole tick, even where the exact period is a fraction
        // longer; hence the tolerance of one tick on its host time below.
        plugin.clock().set(anchor + period);
        stamp = io.zero_time_stamp();
        EXPECT_EQ(stamp->sample_time, 16384.0);
        EXPECT_NEAR(static_cast<double>(stamp->host_time), anchor + period_ticks(c), 1.0);
        // The seed is 1 in the case that changed the rate before starting IO, too.
        EXPECT_EQ(stamp->seed, 1U);
    }
}

// ---- Configuration changes ---------------------------------------------------------------------

TEST(DriverConfigurationChange, AcceptsTheFourRatesAndRefusesEverythingElse) {
    struct Case {
        splug_object_id device;
        std::uint64_t action;
        splug_status status;
        double rate_after;
    };
    // The action is the rate itself as an integer. Cases run in order on one plug-in, and a
    // refused one must leave the rate set by the case before: after 48000, a request for 32000
    // still reads 48000. Device 2 comes with a supported rate, so there only the object is at
    // fault.
    const std::vector<Case> cases{
        {kDevice, 48000, SPLUG_OK, 48000.0},        {kDevice, 32000, kBadObject, 48000.0},
        {kDevice, 88200, SPLUG_OK, 88200.0},        {2, 44100, kBadObject, 88200.0},
        {kDevice, 96000, SPLUG_OK, 96000.0},        {kDevice, 0, kBadObject, 96000.0},
        {kDevice, 44100, SPLUG_OK, 44100.0},        {kDevice, 44101, kBadObject, 44100.0},
        {kDevice, 1ULL << 63, kBadObject, 44100.0},
    };
    LoadedPlugIn plugin;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "device " << c.device << " action " << c.action);
        // Calls the driver directly, without the request to the host that a property write would
        // make.
        EXPECT_EQ(plugin.calls().perform_device_configuration_change(plugin.driver(), c.device, c.action, nullptr),
                  c.status);
        EXPECT_EQ(plugin.host().read<double>(kDevice, address(four_cc("nsrt"))), c.rate_after);
    }
}

TEST(DriverConfigurationChange, ARateSetAsAPropertyIsRequestedAndPerformedOnAHostThread) {
    LoadedPlugIn plugin;
    auto& host = plugin.host();
    auto& io = host.device_io(kDevice);
    // IO is started first so that the test can check that it is running again after the change.
    ASSERT_EQ(io.start(1, {}), SPLUG_OK);
    const splug_property_address rate = address(four_cc("nsrt"));

    ASSERT_EQ(host.write(kDevice, rate, 48000.0), SPLUG_OK);
    // The write returns once the change has been requested; waiting is needed before its result
    // and the new rate can be read.
    host.wait_until_idle();
    const std::vector<ConfigurationChange> changes = host.configuration_changes();
    // Stops the test unless there is exactly one change, since the lines below index the first.
    ASSERT_EQ(changes.size(), 1U);
    EXPECT_EQ(changes[0].device, kDevice);
    EXPECT_EQ(changes[0].action, 48000U);
    EXPECT_EQ(changes[0].result, SPLUG_OK);
    EXPECT_EQ(host.read<double>(kDevice, rate), 48000.0);
    EXPECT_EQ(host.read<std::uint32_t>(kDevice, address(four_cc("goin"))), 1U) << "IO runs again after the change";

    // The clock restarted at the change with the new rate: one period is 16384 frames at 48 kHz.
    const std::uint64_t anchor = plugin.clock().now();
    // A period at 48 kHz is about 0.341 s and at 44.1 kHz about 0.372 s. A clock still on the old
    // rate would not have finished its period here and would answer 0.
    plugin.clock().set(anchor + plugin.ticks_for_frames(16384, 48000.0));
    EXPECT_EQ(io.zero_time_stamp()->sample_time, 16384.0);

    // The current rate and a refused rate request nothing.
    EXPECT_EQ(host.write(kDevice, rate, 48000.0), SPLUG_OK);
    // The refusal comes back from the write itself, not from a later change.
    EXPECT_EQ(host.write(kDevice, rate, 32000.0), kIllegal);
    host.wait_until_idle();
    // Checked after the host is idle, so a request made wrongly would have had time to appear.
    EXPECT_EQ(host.configuration_changes().size(), 1U);
}

}  // namespace
}  // namespace sonmerith::driver_test
