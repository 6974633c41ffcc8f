/*
 * Opens input and output units on simulated devices and checks what each unit then reports: its
 * channel map, its stream format and the device's sample rate. The inherited rig supplies the
 * simulated system and the devices. A test prepares the system first, with a fault, a false
 * channel map or a rate policy, and then makes the call that has to react, because the open does
 * its work in that one call. Failures are compared as complete error values, so the message text
 * is part of the contract, and the count of live units shows whether a failed or dropped unit was
 * disposed.
 */
#include "sonmerith/audio/audio_unit.hpp"
#include "measure_rig.hpp"
#include "sonmerith/hal/sim/fault.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace sonmerith::audio {
namespace {

using hal::sim::Call;
using hal::sim::Fault;

// The size goes in as the room in bytes and comes back as the bytes delivered, so the result is as
// long as the map the unit really holds. Asking for 4 entries and receiving 4 bytes gives a vector
// of one.
std::vector<std::int32_t> channel_map_of(hal::UnitId unit, hal::Element element, std::uint32_t entries) {
    // 99 is not a value any expected map contains, so an entry that was counted but not written
    // shows up in the comparison.
    std::vector<std::int32_t> map(entries, 99);
    std::uint32_t size = entries * 4;
    EXPECT_EQ(
        hal::unit_read_property(unit, {hal::unit_property::channel_map, hal::scope::output, element}, size, map.data()),
        hal::status::ok);
    map.resize(size / 4);
    return map;
}

hal::StreamFormat stream_format_of(hal::UnitId unit, hal::Scope scope, hal::Element element) {
    hal::StreamFormat format;
    std::uint32_t size = sizeof format;
    // EXPECT, not ASSERT: a fatal assertion returns without a value and would not compile in a
    // function that returns one.
    EXPECT_EQ(hal::unit_read_property(unit, {hal::unit_property::stream_format, scope, element}, size, &format),
              hal::status::ok);
    return format;
}

class AudioUnits : public test::MeasureRig {};

TEST_F(AudioUnits, OutputUnitRoutesTheStereoStreamToTheChosenPairAt48k) {
    // One buffer of two output channels, so this device's map has two entries where the speakers'
    // map has four.
    add(test::sim_device("stereo", "Stereo Out", {}, {2}));
    struct Case {
        const char* uid;
        std::uint16_t left, right;
        // Indexed by device channel; the value is the stream channel played there, or -1 for none.
        // Left 2 and right 3 on four channels give {-1, -1, 0, 1}. When both name channel 3, only
        // the right side (1) remains there.
        std::vector<std::int32_t> map;
    };
    const Case cases[] = {
        {"stereo", 0, 1, {0, 1}},
        {"stereo", 1, 0, {1, 0}},
        {"usb.speakers", 2, 3, {-1, -1, 0, 1}},
        {"usb.speakers", 3, 3, {-1, -1, -1, 1}},
    };
    for (const Case& c : cases) {
        auto unit = open_output_unit(c.uid, c.left, c.right);
        ASSERT_TRUE(unit) << debug_form(unit.error());
        // Eight entries are more than either device has, so the comparison also checks the length
        // of the map.
        EXPECT_EQ(channel_map_of(unit->id(), hal::output_element, 8), c.map) << c.uid << " " << c.left << c.right;
        const hal::StreamFormat format = stream_format_of(unit->id(), hal::scope::input, hal::output_element);
        EXPECT_EQ(format, hal::float_format(48000, 2, false));
        // The literal catches a change inside float_format, which the comparison above would miss
        // because both sides could change together.
        EXPECT_EQ(format.format_flags, 0x29u);
    }
    // Read from the device and not from the unit: opening a unit changes the rate of the device
    // itself.
    EXPECT_EQ(system->nominal_rate(speakers_), 48000);
}

TEST_F(AudioUnits, InputUnitRecordsOneDeviceChannelAsAMonoStreamAt48k) {
    auto unit = open_input_unit("usb.mic", 1);
    ASSERT_TRUE(unit) << debug_form(unit.error());
    // The input map runs the other way round from the output map: one entry per stream channel,
    // holding the device channel to record. Mono therefore gives a single entry, 1.
    EXPECT_EQ(channel_map_of(unit->id(), hal::input_element, 4), std::vector<std::int32_t>{1});
    // The program's side of an input unit is the output scope of the input element, the mirror
    // image of the output unit above.
    const hal::StreamFormat format = stream_format_of(unit->id(), hal::scope::output, hal::input_element);
    EXPECT_EQ(format, hal::float_format(48000, 1, false));
    EXPECT_EQ(format.bytes_per_frame, 4u);
    EXPECT_EQ(system->nominal_rate(mic_), 48000);
}

TEST_F(AudioUnits, UnitsOnTheDefaultOutputFollowIt) {
    // The speakers must be the default before the open; the unit is opened by their uid and still
    // moves when the default changes.
    system->set_default_output_from_outside(speakers_);
    auto unit = open_output_unit("usb.speakers", 0, 1);
    ASSERT_TRUE(unit);
    ASSERT_TRUE(unit->initialize());
    ASSERT_TRUE(unit->start());
    system->set_default_output_from_outside(builtin_);
    // The change has to be delivered first; the simulated clock then runs on so that the new
    // device can be seen running.
    system->flush_notifications();
    system->advance(std::chrono::milliseconds(50));
    EXPECT_TRUE(system->is_running(builtin_));
    EXPECT_FALSE(system->is_running(speakers_));
}

TEST_F(AudioUnits, RefusalsNameTheProblemAndLeaveNothingOpen) {
    // Error messages print this status as its four-character code, 'nope'.
    const hal::Status nope = hal::status::illegal_operation;
    struct Case {
        const char* what;
        // Stored as functions so that each fault is set just before its own open; set while the
        // table is built, they would all be active at once.
        std::function<void()> arrange;
        std::function<std::expected<AudioUnit, core::AudioError>()> open;
        core::AudioError expected;
    };
    // In the last three rows the device reports another map than the one written. A reported {0,
    // 1} is 8 bytes where 16 were written, and the entries that did not arrive print as 0: [0, 1,
    // 0, 0].
    const Case cases[] = {
        {"unknown device", [] {}, [] { return open_input_unit("nowhere", 0); },
         core::AudioError::device_not_found("nowhere")},
        {"input channel beyond the device", [] {}, [] { return open_input_unit("usb.mic", 2); },
         core::AudioError::device("input channel 2 out of range (device has 2 inputs)")},
        {"output channel beyond the device", [] {}, [] { return open_output_unit("usb.speakers", 0, 4); },
         core::AudioError::device("output channel out of range: ch_l=0 ch_r=4 but device has 4 outputs")},
        {"unreadable input channels",
         [&] { system->inject(Fault::refuse_read(mic_, hal::selector::stream_configuration, nope)); },
         [] { return open_input_unit("usb.mic", 0); },
         core::AudioError::device("could not read input channel count for usb.mic")},
        {"unreadable output channels",
         [&] { system->inject(Fault::refuse_read(speakers_, hal::selector::stream_configuration, nope)); },
         [] { return open_output_unit("usb.speakers", 0, 1); },
         core::AudioError::device("could not read output channel count for usb.speakers")},
        {"no unit to be had", [&] { system->inject(Fault::fail_nth(Call::unit_create, 1, nope)); },
         [] { return open_input_unit("usb.mic", 0); }, core::AudioError::device("open input unit: OSStatus 'nope'")},
        {"device refused as current device",
         [&] {
             // Limited to one property so that other property writes pass. Failing to select the
             // device carries the same "open ... unit" wording as failing to create the unit.
             system->inject(Fault::fail_nth(Call::unit_write_property, 1, nope).on(hal::unit_property::current_device));
         },
         [] { return open_output_unit("usb.speakers", 0, 1); },
         core::AudioError::device("open output unit: OSStatus 'nope'")},
        {"input format refused",
         [&] {
             // A property write needs an existing unit, so this row also checks that a
             // half-configured unit is disposed.
             system->inject(Fault::fail_nth(Call::unit_write_property, 1, nope).on(hal::unit_property::stream_format));
         },
         [] { return open_input_unit("usb.mic", 0); },
         core::AudioError::device("set input stream format: OSStatus 'nope'")},
        {"output format refused",
         [&] {
             system->inject(Fault::fail_nth(Call::unit_write_property, 1, nope).on(hal::unit_property::stream_format));
         },
         [] { return open_output_unit("usb.speakers", 0, 1); },
         core::AudioError::device("set output stream format: OSStatus 'nope'")},
        {"a driver that swaps the pair", [&] { system->lie_about_channel_map(speakers_, {0, 1, -1, -1}); },
         [] { return open_output_unit("usb.speakers", 2, 3); },
         core::AudioError::device(
             "channel map read-back mismatch: wrote [-1, -1, 0, 1] got [0, 1, -1, -1] (16 bytes)")},
        {"a driver that reports a short map", [&] { system->lie_about_channel_map(speakers_, {0, 1}); },
         [] { return open_output_unit("usb.speakers", 0, 1); },
         core::AudioError::device("channel map read-back mismatch: wrote [0, 1, -1, -1] got [0, 1, 0, 0] (8 bytes)")},
        {"an input that ignores its map", [&] { system->lie_about_channel_map(mic_, {0}); },
         [] { return open_input_unit("usb.mic", 1); },
         core::AudioError::device("channel map read-back mismatch: wrote [1] got [0] (4 bytes)")},
    };
    for (const Case& c : cases) {
        c.arrange();
        const auto unit = c.open();
        // Must stop the test here, because reading error() from an expected that holds a value is
        // undefined.
        ASSERT_FALSE(unit) << c.what;
        EXPECT_EQ(unit.error(), c.expected) << c.what << ": " << debug_form(unit.error());
        EXPECT_EQ(live_units(), 0) << c.what;
        // The faults and false maps live in the system shared by all rows, so they are reset
        // before the next one.
        system->clear_faults();
        system->lie_about_channel_map(speakers_, {});
        system->lie_about_channel_map(mic_, {});
    }
}

TEST_F(AudioUnits, TheRateSwitchStaysWhenAChannelIsRefused) {
    // Channel 7 is beyond the four outputs. The refusal comes after the rate was switched, and the
    // switch is not undone.
    ASSERT_FALSE(open_output_unit("usb.speakers", 0, 7));
    EXPECT_EQ(system->nominal_rate(speakers_), 48000);
}

TEST_F(AudioUnits, ARateTheDeviceRefusesEndsTheOpenBeforeAnyUnitExists) {
    hal::sim::RateBehaviour refuse;
    refuse.policy = hal::sim::RateBehaviour::Policy::refuse;
    system->set_rate_behaviour(mic_, refuse);
    const auto unit = open_input_unit("usb.mic", 0);
    ASSERT_FALSE(unit);
    // The status appears here as a plain decimal number, not as a quoted four-character code.
    EXPECT_EQ(unit.error(), core::AudioError::device("could not set device sample rate to 48000 Hz (OSStatus " +
                                                     std::to_string(refuse.refusal) + ")"));
    EXPECT_EQ(live_units(), 0);
}

TEST_F(AudioUnits, DroppingAUnitStopsAndDisposesItThenReleasesItsState) {
    auto state = std::make_shared<int>(7);
    std::weak_ptr<int> watch = state;
    {
        auto unit = open_output_unit("usb.speakers", 0, 1);
        ASSERT_TRUE(unit);
        // Moving hands over the only strong reference, so the weak pointer expires exactly when
        // the unit lets go of the state.
        unit->keep_alive(std::move(state));
        ASSERT_TRUE(unit->initialize());
        ASSERT_TRUE(unit->start());
        EXPECT_TRUE(system->is_running(speakers_));
        EXPECT_EQ(live_units(), 1);
        EXPECT_FALSE(watch.expired());
    }
    EXPECT_FALSE(system->is_running(speakers_));
    EXPECT_EQ(live_units(), 0);
    EXPECT_TRUE(watch.expired());
}

TEST_F(AudioUnits, StepFailuresNameTheDirection) {
    const hal::Status nope = hal::status::illegal_operation;
    auto input = open_input_unit("usb.mic", 0);
    auto output = open_output_unit("usb.speakers", 0, 1);
    ASSERT_TRUE(input && output);
    // The count starts at the injection, so each fault hits the next call of its kind and is used
    // up by it.
    system->inject(Fault::fail_nth(Call::unit_initialize, 1, nope));
    EXPECT_EQ(input->initialize().error(), core::AudioError::device("initialize input unit: OSStatus 'nope'"));
    system->inject(Fault::fail_nth(Call::unit_initialize, 1, nope));
    EXPECT_EQ(output->initialize().error(), core::AudioError::device("initialize output unit: OSStatus 'nope'"));
    system->inject(Fault::fail_nth(Call::unit_set_input_callback, 1, nope));
    // The step's name comes from the caller and is put in front of the status unchanged. The same
    // method sets an input callback on an input unit and a render callback on an output unit.
    EXPECT_EQ(input->install_callback(nullptr, nullptr, "set mic meter callback").error(),
              core::AudioError::device("set mic meter callback: OSStatus 'nope'"));
    system->inject(Fault::fail_nth(Call::unit_set_render_callback, 1, nope));
    EXPECT_EQ(output->install_callback(nullptr, nullptr, "set pink render callback").error(),
              core::AudioError::device("set pink render callback: OSStatus 'nope'"));
    // The earlier initialize failures leave both units usable: a second attempt succeeds, and
    // start can then be tested.
    ASSERT_TRUE(input->initialize() && output->initialize());
    system->inject(Fault::fail_nth(Call::unit_start, 1, nope));
    EXPECT_EQ(input->start().error(), core::AudioError::device("start input unit: OSStatus 'nope'"));
    system->inject(Fault::fail_nth(Call::unit_start, 1, nope));
    EXPECT_EQ(output->start().error(), core::AudioError::device("start output unit: OSStatus 'nope'"));
}

}  // namespace
}  // namespace sonmerith::audio
