// The tool's entry in-process, on a simulated audio system with injected faults.

#include "fake_main_program.hpp"
#include "usage_cases.hpp"

#include "sonmerith/audio/device_list_raw.hpp"
#include "sonmerith/audiocheck/audiocheck.hpp"
#include "sonmerith/hal/hal.hpp"
#include "sonmerith/hal/sim/fault.hpp"
#include "sonmerith/hal/sim/system.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace sonmerith::audiocheck {
namespace {

using hal::sim::Fault;
using hal::sim::StringBehaviour;

// Builds a description with the four fields the tests vary most. An empty buffer list leaves the
// device without that direction; tests change the string behaviours or the transport on the
// returned value before adding it.
hal::sim::DeviceDescription device(std::string uid, std::string name, std::vector<std::uint32_t> inputs,
                                   std::vector<std::uint32_t> outputs) {
    hal::sim::DeviceDescription d;
    d.uid = std::move(uid);
    d.name = std::move(name);
    d.input_buffers = std::move(inputs);
    d.output_buffers = std::move(outputs);
    return d;
}

// What one run left behind. The code starts at -1, which run_audiocheck does not return, so an
// unset code cannot pass for an answer.
struct Outcome {
    int code = -1;
    std::string out;
    std::string err;
};

// Gives each test its own simulated system, installed as the process's audio backend for as long
// as the fixture lives. run() captures both streams in memory, so a test compares exact bytes.
class AudiocheckEntry : public ::testing::Test {
protected:
    Outcome run(const std::vector<std::string>& arguments) {
        std::ostringstream out;
        std::ostringstream err;
        Outcome outcome;
        outcome.code = run_audiocheck(arguments, out, err);
        outcome.out = out.str();
        outcome.err = err.str();
        return outcome;
    }

    // Returns the new device's number, so the call can be nested in make_default or the number
    // kept for an expected text.
    hal::ObjectId add(hal::sim::DeviceDescription d) { return system->add_device(std::move(d)); }
    void make_default(hal::ObjectId id) { system->set_default_output_from_outside(id); }

    // Declared before `installed`, which is initialised from it; members are built in this order.
    std::shared_ptr<hal::sim::System> system = std::make_shared<hal::sim::System>();
    hal::ScopedBackend installed{system};
};

// A usable output device is present, so the 2 comes from the arguments and not from an empty
// system.
TEST_F(AudiocheckEntry, AnythingButOneOptionGetsTheUsageLine) {
    add(device("out", "Speakers", {}, {2}));
    for (const auto& c : test::usage_cases()) {
        SCOPED_TRACE(c.why);
        const Outcome outcome = run(c.arguments);
        EXPECT_EQ(outcome.code, 2);
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(outcome.err, test::kUsageOutput);
    }
}

TEST_F(AudiocheckEntry, HelpPrintsTheUsageAndEveryExitCodeAndSucceeds) {
    add(device("out", "Speakers", {}, {2}));
    const Outcome outcome = run({"--help"});
    EXPECT_EQ(outcome.code, 0);
    EXPECT_EQ(outcome.out, test::kHelpOutput);
    EXPECT_EQ(outcome.err, "");
}

// Devices are added in the order the rows are expected. The text "never read" marks a string the
// simulated system withholds: if it showed up in the output, a fallback would have been missed.
TEST_F(AudiocheckEntry, ListsEveryDeviceInTheSystemOrderWithFallbacks) {
    add(device("builtin.out", "Built-in Output", {}, {2}));
    add(device("builtin.mic", "Built-in Microphone", {1}, {}));
    auto virtual_device = device("sonmerith.audio", "Sonmerith Audio", {2}, {2});
    virtual_device.transport = hal::transport::virtual_device;
    add(virtual_device);
    auto nameless = device("nameless.uid", "never read", {}, {2});
    // An unreadable name and, below, a null one both become "<unnamed>", while the UID in the same
    // row stays intact.
    nameless.name_behaviour = StringBehaviour::unreadable;
    add(nameless);
    auto null_name = device("null.name", "never read", {2}, {});
    null_name.name_behaviour = StringBehaviour::null;
    add(null_name);
    auto uid_less = device("never read", "No UID", {}, {2});
    uid_less.uid_behaviour = StringBehaviour::copy_fails;
    // The number is kept because it replaces the missing UID in the row: a device numbered 7 would
    // be listed as "AudioDeviceID:7".
    const hal::ObjectId uid_less_id = add(uid_less);
    auto copy_only = device("copied.uid", "Copied Name", {}, {2});
    // Unlike copy_fails above, copy_only still yields the text, so this row shows the real name
    // and UID.
    copy_only.uid_behaviour = StringBehaviour::copy_only;
    copy_only.name_behaviour = StringBehaviour::copy_only;
    add(copy_only);
    // A device with neither inputs nor outputs is listed all the same.
    add(device("silent", "No Streams", {}, {}));
    add(device("odd\tuid", "Tab\tand\nnewline", {}, {2}));  // written as they come

    const Outcome outcome = run({"--list"});
    EXPECT_EQ(outcome.code, 0);
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.out, fmt::format("Built-in Output\tbuiltin.out\n"
                                       "Built-in Microphone\tbuiltin.mic\n"
                                       "Sonmerith Audio\tsonmerith.audio\n"
                                       "<unnamed>\tnameless.uid\n"
                                       "<unnamed>\tnull.name\n"
                                       "No UID\tAudioDeviceID:{}\n"
                                       "Copied Name\tcopied.uid\n"
                                       "No Streams\tsilent\n"
                                       "Tab\tand\nnewline\todd\tuid\n",
                                       uid_less_id));
}

// An empty system is a success with no text, which the exit code tells apart from a failed
// enumeration.
TEST_F(AudiocheckEntry, ListsNothingWhenThereAreNoDevices) {
    const Outcome outcome = run({"--list"});
    EXPECT_EQ(outcome.code, 0);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "");
}

// Makes the enumeration fail at two points, the read of the device list and the query for its
// size. Either way standard output stays empty, and the status number appears in the message: -50
// injected gives "Unknown(-50)".
TEST_F(AudiocheckEntry, AnUnreadableDeviceListIsOneLineOnStandardError) {
    add(device("out", "Speakers", {}, {2}));
    struct Case {
        Fault fault;
        std::string err;
    };
    const Case cases[] = {
        {Fault::refuse_read(hal::system_object, hal::selector::devices, hal::status::bad_object),
         "sonmerith-audiocheck: device enumeration failed: Device(\"enumerate devices: Unknown(560947818)\")\n"},
        {Fault::fail_nth(hal::sim::Call::property_size, 1, -50, hal::system_object).on(hal::selector::devices),
         "sonmerith-audiocheck: device enumeration failed: Device(\"enumerate devices: Unknown(-50)\")\n"},
    };
    for (const Case& c : cases) {
        // Drops the fault of the previous case, which would otherwise still be in force beside the
        // new one.
        system->clear_faults();
        system->inject(c.fault);
        const Outcome outcome = run({"--list"});
        EXPECT_EQ(outcome.code, 1);
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(outcome.err, c.err);
    }
}

TEST_F(AudiocheckEntry, PrintsTheDefaultOutputsUid) {
    add(device("builtin.out", "Built-in Output", {}, {2}));
    // The default is set to the device added second, so answering with the first device in the
    // list would fail the test.
    make_default(add(device("usb.audio", "USB Audio", {2}, {4})));
    const Outcome outcome = run({"--default-output-uid"});
    EXPECT_EQ(outcome.code, 0);
    EXPECT_EQ(outcome.out, "usb.audio\n");
    EXPECT_EQ(outcome.err, "");
}

// Both streams stay empty in every case, so the exit code alone tells a present but empty UID (0)
// from a missing one (1). The cases cover a UID that cannot be had and a default output that
// cannot be found.
TEST_F(AudiocheckEntry, WithoutADefaultOutputUidNothingIsPrinted) {
    struct Case {
        const char* why;
        StringBehaviour uid;
        std::optional<Fault> fault;
        int code;
    };
    const Case cases[] = {
        {"an empty UID is still a UID", StringBehaviour::direct, std::nullopt, 0},
        {"an unreadable UID", StringBehaviour::unreadable, std::nullopt, 1},
        {"a null UID", StringBehaviour::null, std::nullopt, 1},
        {"a UID that cannot be converted", StringBehaviour::copy_fails, std::nullopt, 1},
        {"the default output cannot be read", StringBehaviour::direct,
         Fault::refuse_read(hal::system_object, hal::selector::default_output, hal::status::bad_object), 1},
        {"the default output is no device", StringBehaviour::direct,
         Fault::null_id(hal::sim::Call::read_property, 1, hal::system_object).on(hal::selector::default_output), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // A new system for each case, since a device added to the fixture's system would still be
        // there for the next one. The scoped backend puts it in place for this iteration.
        auto fresh = std::make_shared<hal::sim::System>();
        hal::ScopedBackend scoped{fresh};
        auto d = device("", "Speakers", {}, {2});
        d.uid_behaviour = c.uid;
        // No default is set by hand: the simulated system takes its only device with an output,
        // without which the first case could not answer 0.
        fresh->add_device(d);
        if (c.fault) fresh->inject(*c.fault);
        const Outcome outcome = run({"--default-output-uid"});
        EXPECT_EQ(outcome.code, c.code);
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(outcome.err, "");
    }
}

// An input-only device does not become the default output, so there is no UID and format_default
// answers 1.
TEST_F(AudiocheckEntry, NoDefaultOutputDeviceAnswersOne) {
    add(device("builtin.mic", "Built-in Microphone", {1}, {}));  // nothing to play to
    const Outcome outcome = run({"--default-output-uid"});
    EXPECT_EQ(outcome.code, 1);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "");
}

TEST_F(AudiocheckEntry, TheStrandedOutputCheckNeverPrints) {
    const hal::ObjectId speakers = add(device("builtin.out", "Built-in Output", {}, {2}));
    auto virtual_description = device("sonmerith.audio", "Sonmerith Audio", {2}, {2});
    virtual_description.transport = hal::transport::virtual_device;
    const hal::ObjectId virtual_device = add(virtual_description);

    // A process named exactly "sonmerith" runs throughout: no answer may be 0.
    test::NamedProcess main_program("sonmerith");
    // Without this process the virtual device as default could answer 0, so the test stops here if
    // it did not start.
    ASSERT_TRUE(main_program.started());
    // The two targets reach 1 by different ways: the virtual device because the program runs, the
    // speakers because their UID does not match.
    for (const hal::ObjectId target : {virtual_device, speakers}) {
        make_default(target);
        const Outcome outcome = run({"--stranded-output"});
        EXPECT_EQ(outcome.code, 1);
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(outcome.err, "");
    }
    // An unreadable default output counts as none, so the answer is 1 before the running program
    // matters.
    system->inject(Fault::refuse_read(hal::system_object, hal::selector::default_output, hal::status::bad_object));
    const Outcome unreadable = run({"--stranded-output"});
    EXPECT_EQ(unreadable.code, 1);
    EXPECT_EQ(unreadable.out, "");
    EXPECT_EQ(unreadable.err, "");
}

// Without any default output the answer is 1 whether or not the main program runs.
TEST_F(AudiocheckEntry, WithoutADefaultOutputNothingIsStranded) {
    add(device("builtin.mic", "Built-in Microphone", {1}, {}));
    // Holds even if a process of that name happens to run on the machine, because the missing UID
    // settles the answer first.
    const Outcome alone = run({"--stranded-output"});
    EXPECT_EQ(alone.code, 1);
    test::NamedProcess main_program("sonmerith");
    ASSERT_TRUE(main_program.started());
    const Outcome beside = run({"--stranded-output"});
    EXPECT_EQ(beside.code, 1);
    // Joining the four texts checks in one comparison that neither run wrote to either stream.
    EXPECT_EQ(alone.out + alone.err + beside.out + beside.err, "");
}

// Asks the device queries directly, without the tool's entry, and so installs a system of its own
// in place of the fixture's.
TEST(AudiocheckDeviceQueries, TheRawListingKeepsEveryDeviceAndItsNumber) {
    auto system = std::make_shared<hal::sim::System>();
    hal::ScopedBackend installed{system};
    const hal::ObjectId mic = system->add_device(device("mic", "Mic", {1}, {}));
    // The texts "x" and "y" are withheld by the two behaviours set below and must not turn up in
    // the entries.
    auto unreadable = device("x", "y", {}, {2});
    unreadable.uid_behaviour = StringBehaviour::unreadable;
    unreadable.name_behaviour = StringBehaviour::unreadable;
    const hal::ObjectId nameless = system->add_device(unreadable);
    const auto entries = audio::list_devices_raw();
    ASSERT_TRUE(entries);
    // Each entry is the name, then the UID. Both fallbacks apply to the second device, which stays
    // in the list.
    EXPECT_EQ(*entries, (std::vector<audio::RawDeviceEntry>{{"Mic", "mic"},
                                                            {"<unnamed>", fmt::format("AudioDeviceID:{}", nameless)}}));
    // The simulated system numbers devices one after another, and an unreadable device takes its
    // number like any other.
    EXPECT_EQ(nameless, mic + 1);
    // The numbered fallback belongs to the listing alone: the second device is the only one with
    // an output, yet its missing UID gives no default UID instead of "AudioDeviceID:" and a
    // number.
    EXPECT_EQ(audio::current_default_output_uid(), std::nullopt) << "the device without a UID is the default";
}

}  // namespace
}  // namespace sonmerith::audiocheck
