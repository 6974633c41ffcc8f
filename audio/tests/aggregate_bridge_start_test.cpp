// Starting and stopping the aggregate bridge: the aggregate it builds, every way a start can
// fail (and that nothing is left behind), and the default output it takes and hands back.

#include "aggregate_bridge_fixture.hpp"
#include "sonmerith/audio/device_queries.hpp"
#include "sonmerith/testing/scoped_env.hpp"

#include <gtest/gtest.h>

#include <ostream>

#include <functional>

namespace sonmerith::audio::test {
namespace {

using hal::sim::Call;
using hal::sim::Fault;

// Shared ground of the start, failure and default-output tests: a valid profile to start with, and
// one check that a failed start has been undone completely.
class AggregateBridgeStart : public AggregateBridgeRig {
protected:
    // One level, both channels delayed by 7 samples at gain 0.5. As a member initialiser it writes
    // the file before the test body runs, anew for each test.
    std::string profile = write_profile("delay.sonmerith", {{{7, 0.5f}, {7, 0.5f}}}, 6.0f, 4.5f);

    // Nothing of a failed start is left: no aggregate, callback, listener, engine trim or
    // bridge, and the default output is where it was.
    void expect_nothing_left() {
        EXPECT_EQ(system->leftovers().aggregates.size(), 0u);
        EXPECT_EQ(system->leftovers().io_procs, 0u);
        EXPECT_EQ(system->leftovers().listeners, 0u);
        EXPECT_EQ(systemwide_bypass_trim_max_db(), 0.0);
        // Holds only if the default was the built-in output before the start, so a case that uses
        // this check must not move the default itself.
        EXPECT_EQ(system->default_output(), builtin);
        // Used as a probe: a live value is refused with this error only while no bridge is
        // running, so a bridge that stayed registered would show here.
        EXPECT_EQ(aggregate::apply_live_param(LiveParam::Mute{true}),
                  std::unexpected(core::AudioError::device("systemwide bridge not running")));
    }
};

TEST_F(AggregateBridgeStart, BuildsAPrivateAggregateOfTheVirtualDeviceAndTheOutput) {
    ASSERT_TRUE(start("usb", 0, 1, profile));
    const auto descriptions = system->aggregate_descriptions();
    // Asserted, not just expected, because the next line takes the first element.
    ASSERT_EQ(descriptions.size(), 1u);
    const hal::AggregateDescription& d = descriptions.front();
    EXPECT_EQ(d.name, "Sonmerith Systemwide");
    EXPECT_EQ(d.uid, "sonmerith.aggregate");
    // The output is the main device and so sets the aggregate's clock; the virtual device has to
    // follow it, which is why only that one has drift compensation below.
    EXPECT_EQ(d.main_uid, "usb");
    ASSERT_EQ(d.sub_devices.size(), 2u);
    // The order matters for channel numbers: the virtual device's channels come first. With two of
    // them, pair 0/1 of the real output is 2/3 of the aggregate.
    EXPECT_EQ(d.sub_devices[0].uid, "sonmerith.audio");
    EXPECT_TRUE(d.sub_devices[0].drift_compensation);
    EXPECT_EQ(d.sub_devices[1].uid, "usb");
    EXPECT_FALSE(d.sub_devices[1].drift_compensation);
    EXPECT_TRUE(d.is_private);
    EXPECT_FALSE(d.stacked);

    const auto listed = device_ids();
    ASSERT_TRUE(listed);
    // The aggregate is alive, yet being private it must not turn up in the device list that the
    // rest of the program reads.
    EXPECT_EQ(std::count(listed->begin(), listed->end(), system->leftovers().aggregates.front()), 0);
    EXPECT_EQ(system->leftovers().io_procs, 1u);
    // The listener for rate changes. It is there because a profile is loaded; a bridge without one
    // registers none.
    EXPECT_EQ(system->leftovers().listeners, 1u);
    // The profile's trim ceiling: 6 − 4.5 dB.
    EXPECT_EQ(systemwide_bypass_trim_max_db(), 1.5);

    // Stopped by hand so that the test can see the teardown: each count checked above has to
    // return to zero, and the trim ceiling with it.
    aggregate::stop_bridge();
    EXPECT_EQ(system->leftovers().aggregates.size(), 0u);
    EXPECT_EQ(system->leftovers().io_procs, 0u);
    EXPECT_EQ(system->leftovers().listeners, 0u);
    EXPECT_EQ(systemwide_bypass_trim_max_db(), 0.0);
}

TEST_F(AggregateBridgeStart, RefusesASecondBridgeAndKeepsTheFirstRunning) {
    ASSERT_TRUE(start("usb", 0, 1, profile));
    // Another output and no profile make no difference: one running bridge is enough for the
    // refusal.
    EXPECT_EQ(start("builtin", 0, 1, std::nullopt),
              std::unexpected(core::AudioError::device("systemwide bridge already running")));
    EXPECT_EQ(system->leftovers().aggregates.size(), 1u);
    // The refused start must not touch the default either; it still points to the virtual device
    // that the first bridge took over.
    EXPECT_EQ(system->default_output(), virtual_device);

    system->start_test_player({noise_with_plain_onset(4800, 5, 0.25f), noise_with_plain_onset(4800, 6, 0.25f)});
    system->advance(300ms);
    // onset gives the length of the recording when nothing was heard, so a smaller value means
    // that sound came out. The 100 ms played at 48 kHz fit well into the 300 ms advanced.
    EXPECT_LT(onset(system->recorded(usb, 0)), system->recorded(usb, 0).size());
}

// One way for a start to fail. The cases are built before any rig exists, so whatever depends on
// the rig is a function that the test calls with its own.
struct FailureCase {
    std::string name;
    // Prepares the failure before the start; may be empty when the output or the profile alone
    // causes it.
    std::function<void(AggregateBridgeStart&)> arrange;
    std::string output_uid = "usb";
    enum class Profile { Valid, None, Missing, WithNul } profile = Profile::Valid;
    // A function because an expected text may contain a path that only the running rig knows.
    std::function<core::AudioError(AggregateBridgeStart&)> expected;
};

// Lets GoogleTest print a case by its name instead of dumping the bytes of the struct.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class AggregateBridgeStartFailure : public AggregateBridgeStart, public ::testing::WithParamInterface<FailureCase> {
protected:
    std::optional<std::string> profile_for(FailureCase::Profile kind) {
        switch (kind) {
            case FailureCase::Profile::Valid: return profile;
            case FailureCase::Profile::None: return std::nullopt;
            case FailureCase::Profile::Missing: return (profiles / "missing.sonmerith").string();
            // The NUL is appended as a one-character string, since a literal would end at it. Read
            // as a C string this path would shrink to the valid profile and load, so the start has
            // to refuse it beforehand.
            case FailureCase::Profile::WithNul: return profile + std::string(1, '\0') + ".old";
        }
        return std::nullopt;
    }
};

TEST_P(AggregateBridgeStartFailure, FailsWithItsTextAndLeavesNothingBehind) {
    const FailureCase& c = GetParam();
    // Calling an empty std::function would throw, hence the test first.
    if (c.arrange) c.arrange(*this);
    EXPECT_EQ(start(c.output_uid, 0, 1, profile_for(c.profile)), std::unexpected(c.expected(*this)));
    // Faults still armed must not take part in the checks that follow.
    system->clear_faults();
    expect_nothing_left();
}

core::AudioError device(std::string text) { return core::AudioError::device(std::move(text)); }
// For errors that do not depend on the rig: the lambda keeps its own copy and ignores the
// argument.
auto fixed(core::AudioError error) {
    return [error](AggregateBridgeStart&) { return error; };
}
// Only stores the fault; it is armed when the test calls the lambda on its own system.
auto inject(Fault fault) {
    return [fault](AggregateBridgeStart& rig) { rig.system->inject(fault); };
}
// 'nope' and 'what' as the platform's signed statuses.
constexpr const char* kNope = "1852797029";
// The four ASCII bytes read as one big-endian number: 'what' is 0x77686174, which is 2003329396.
// The bridge's own messages print this decimal form, while the device listing prints the four
// characters.
constexpr const char* kWhat = "2003329396";

// Each row makes one thing go wrong. In the WithoutId rows the platform reports success but hands
// out a null id; that counts as a failure too, and its text therefore carries status 0. The row
// names become test names, so they must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Failures, AggregateBridgeStartFailure,
    ::testing::Values(
        FailureCase{"VirtualDeviceNotInstalled",
                    [](AggregateBridgeStart& rig) { rig.system->unplug(rig.virtual_device); }, "usb",
                    FailureCase::Profile::Valid, fixed(core::AudioError::device_not_found("sonmerith.audio"))},
        FailureCase{"OutputNotListed", nullptr, "usb.gone", FailureCase::Profile::Valid,
                    fixed(core::AudioError::device_not_found("usb.gone"))},
        FailureCase{
            "DeviceListUnreadable",
            inject(Fault::refuse_read(hal::system_object, hal::selector::devices, hal::status::illegal_operation)),
            "usb", FailureCase::Profile::Valid, fixed(device("enumerate devices: OSStatus 'nope'"))},
        FailureCase{"AggregateRefused",
                    inject(Fault::fail_nth(Call::create_aggregate, 1, hal::status::illegal_operation)), "usb",
                    FailureCase::Profile::Valid,
                    fixed(device(std::string("AudioHardwareCreateAggregateDevice failed (OSStatus ") + kNope + ")"))},
        FailureCase{"AggregateWithoutId", inject(Fault::null_id(Call::create_aggregate)), "usb",
                    FailureCase::Profile::Valid,
                    fixed(device("AudioHardwareCreateAggregateDevice failed (OSStatus 0)"))},
        FailureCase{"ProfilePathWithNulByte", nullptr, "usb", FailureCase::Profile::WithNul,
                    fixed(device("profile path has a NUL byte"))},
        FailureCase{"ProfileMissing", nullptr, "usb", FailureCase::Profile::Missing,
                    [](AggregateBridgeStart& rig) {
                        // Must match the path that profile_for builds for Missing, so both start
                        // from the rig's profiles directory.
                        return device("failed to load profile: " + (rig.profiles / "missing.sonmerith").string());
                    }},
        FailureCase{"CallbackRefused", inject(Fault::fail_nth(Call::create_io_proc, 1, hal::status::unspecified)),
                    "usb", FailureCase::Profile::Valid,
                    fixed(device(std::string("AudioDeviceCreateIOProcID failed (OSStatus ") + kWhat + ")"))},
        FailureCase{"CallbackWithoutId", inject(Fault::null_id(Call::create_io_proc)), "usb",
                    FailureCase::Profile::None, fixed(device("AudioDeviceCreateIOProcID failed (OSStatus 0)"))},
        FailureCase{"CallbackDoesNotStart",
                    inject(Fault::fail_nth(Call::start_io_proc, 1, hal::status::illegal_operation)), "usb",
                    FailureCase::Profile::Valid,
                    fixed(device(std::string("AudioDeviceStart failed (OSStatus ") + kNope + ")"))},
        // The second listing is the one that looks for the virtual device to make it the default.
        FailureCase{"DeviceListUnreadableWhenSwitchingTheDefault",
                    inject(Fault::fail_nth(Call::read_property, 2, hal::status::illegal_operation, hal::system_object)
                               .on(hal::selector::devices)),
                    "usb", FailureCase::Profile::Valid, fixed(device("enumerate devices: OSStatus 'nope'"))}),
    [](const auto& p) { return p.param.name; });

// ---- The default output ----------------------------------------------------------------------

struct DefaultCase {
    std::string name;
    std::function<void(AggregateBridgeStart&)> before_start;
    // Passed on to start; when false the bridge runs without taking over the default output.
    bool switch_default = true;
    std::function<void(AggregateBridgeStart&)> while_running;
    // The expected defaults are functions because device ids belong to the rig of the running
    // test.
    std::function<hal::ObjectId(AggregateBridgeStart&)> while_running_default;
    std::function<hal::ObjectId(AggregateBridgeStart&)> after_stop_default;
};

void PrintTo(const DefaultCase& c, std::ostream* os) { *os << c.name; }

class AggregateBridgeDefaultOutput : public AggregateBridgeStart, public ::testing::WithParamInterface<DefaultCase> {};

TEST_P(AggregateBridgeDefaultOutput, TakesTheDefaultAndHandsItBackWithoutSearching) {
    const DefaultCase& c = GetParam();
    if (c.before_start) c.before_start(*this);
    ASSERT_TRUE(start("usb", 0, 1, profile, 1, c.switch_default));
    // A fault set in before_start is meant for the start alone; stop_bridge should find a platform
    // that answers normally.
    system->clear_faults();
    EXPECT_EQ(system->default_output(), c.while_running_default(*this));
    if (c.while_running) c.while_running(*this);
    aggregate::stop_bridge();
    EXPECT_EQ(system->default_output(), c.after_stop_default(*this));
}

// Defined ahead of the table that copies them, and evaluated only when a test passes its rig.
auto the_builtin = [](AggregateBridgeStart& rig) { return rig.builtin; };
auto the_usb = [](AggregateBridgeStart& rig) { return rig.usb; };
auto the_virtual = [](AggregateBridgeStart& rig) { return rig.virtual_device; };

// The rows together fix the rule. The start remembers the previous default, or the chosen output
// if that default was the virtual device, absent or unreadable. The stop hands it back if the
// default is then the virtual device or none, and leaves a device chosen meanwhile alone.
INSTANTIATE_TEST_SUITE_P(
    Defaults, AggregateBridgeDefaultOutput,
    ::testing::Values(
        DefaultCase{"PreviousDefaultHandedBack", nullptr, true, nullptr, the_virtual, the_builtin},
        DefaultCase{"AlreadyOnTheVirtualDeviceGivesTheChosenOutput",
                    [](AggregateBridgeStart& rig) { rig.system->set_default_output_from_outside(rig.virtual_device); },
                    true, nullptr, the_virtual, the_usb},
        DefaultCase{"NoDefaultGivesTheChosenOutput",
                    [](AggregateBridgeStart& rig) { rig.system->set_default_output_from_outside(hal::no_object); },
                    true, nullptr, the_virtual, the_usb},
        DefaultCase{"UnreadableDefaultGivesTheChosenOutput",
                    inject(Fault::refuse_read(hal::system_object, hal::selector::default_output,
                                              hal::status::illegal_operation)),
                    true, nullptr, the_virtual, the_usb},
        // The saved output is gone at stop: the default stays where it is; nothing else is sought.
        DefaultCase{"SavedDefaultGoneStaysOnTheVirtualDevice", nullptr, true,
                    [](AggregateBridgeStart& rig) { rig.system->unplug(rig.builtin); }, the_virtual, the_virtual},
        DefaultCase{"NotSwitched", nullptr, false, nullptr, the_builtin, the_builtin},
        // The user's own choice while correction ran is theirs: it stays.
        DefaultCase{"MovedByTheUserStays", nullptr, true,
                    [](AggregateBridgeStart& rig) { rig.system->set_default_output_from_outside(rig.usb); },
                    the_virtual, the_usb},
        DefaultCase{"MovedAwayAndBackIsHandedBack", nullptr, true,
                    [](AggregateBridgeStart& rig) {
                        rig.system->set_default_output_from_outside(rig.usb);
                        // What counts is the default at the moment of the stop, not whether it
                        // ever moved: it is the virtual device again, so the built-in output comes
                        // back.
                        rig.system->set_default_output_from_outside(rig.virtual_device);
                    },
                    the_virtual, the_builtin},
        DefaultCase{"NoDefaultWhileRunningIsHandedBack", nullptr, true,
                    [](AggregateBridgeStart& rig) { rig.system->set_default_output_from_outside(hal::no_object); },
                    the_virtual, the_builtin}),
    [](const auto& p) { return p.param.name; });

// ---- The legacy switch -----------------------------------------------------------------------

TEST(AggregateBridgeLegacySwitch, SelectsTheAggregateBridgeOnOneOrTrueInAnyCase) {
    struct Case {
        std::optional<std::string> value;
        bool legacy;
    };
    // The whole value has to match: a leading space, a trailing character or another number
    // selects nothing, and neither does an unset variable.
    for (const Case& c : {Case{"1", true}, Case{"true", true}, Case{"TRUE", true}, Case{"True", true},
                          Case{"tRuE", true}, Case{"yes", false}, Case{"0", false}, Case{"", false},
                          Case{" true", false}, Case{"true1", false}, Case{"2", false}, Case{std::nullopt, false}}) {
        // Set anew for each case, so use_legacy_systemwide has to read the environment on each
        // call; a remembered first answer would fail at "yes". Here testing is the project's own
        // namespace, which is why GoogleTest's is written with a leading :: in this file.
        testing::ScopedEnv env("SONMERITH_SYSTEMWIDE_LEGACY", c.value);
        EXPECT_EQ(use_legacy_systemwide(), c.legacy) << c.value.value_or("(unset)");
    }
}

}  // namespace
}  // namespace sonmerith::audio::test
