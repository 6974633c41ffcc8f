/*
 * Checks what the program learns about audio devices: the input and output lists, channel counts
 * for a chosen pair, the state of the virtual driver, and the lookup of a device by UID. Most
 * tests fill a simulated system with devices whose UID, name or streams may be unreadable, then
 * query it. One test passes plain facts straight to the list builder. Trouble with a single device
 * is absorbed by leaving it out or using a substitute value, whereas failure to read the device
 * list itself reaches the callers.
 */
#include "sonmerith/audio/device_list.hpp"
#include "sim_rig.hpp"
#include "sonmerith/audio/device_queries.hpp"
#include "sonmerith/core/diagnostic.hpp"
#include "sonmerith/hal/sim/fault.hpp"

#include <gtest/gtest.h>

namespace sonmerith::audio {
namespace {

using core::AudioDevice;
using core::DeviceList;
using hal::sim::Fault;
using hal::sim::StringBehaviour;
using test::sim_device;

// Comparing the JSON text checks the written fields and their order at once, and a mismatch prints
// in readable form.
std::string text_of(const DeviceList& list) { return core::json_text(core::to_json(list)); }

class DeviceListing : public test::SimRig {};

TEST_F(DeviceListing, ListsEachDirectionWithSuitabilitySuitableFirstInSystemOrder) {
    add(sim_device("mbp.mic", "MacBook Pro Microphone", {1}, {}));
    add(sim_device("mbp.out", "MacBook Pro Speakers", {}, {2}));
    add(sim_device("usb.audio", "USB Audio", {2}, {4}));
    add(sim_device("bh.2ch", "BlackHole 2ch", {2}, {2}));
    // This device and BlackHole are missing from both expected lists; they are not merely marked
    // unsuitable.
    add(sim_device("sonmerith.audio", "Sonmerith Audio", {2}, {2}));
    add(sim_device("pods", "AirPods Pro", {1}, {2}));
    // Two streams of one channel each are added up and listed as 2 channels.
    add(sim_device("studio", "Studio Monitors", {}, {1, 1}));
    add(sim_device("silent", "No Streams", {}, {}));
    add(sim_device("ext.mic", "Measurement Mic", {1}, {}));

    const auto lists = list_audio_devices();
    ASSERT_TRUE(lists) << display(lists.error());
    // Suitable devices come first and each group keeps the order of adding: the MacBook microphone
    // was added first but comes third among the inputs, behind both suitable ones. A device with
    // both directions, such as usb.audio, appears in both lists with its own count and its own
    // reason in each.
    const DeviceList expected{
        {
            AudioDevice{"usb.audio", "USB Audio", 2, true, std::nullopt},
            AudioDevice{"ext.mic", "Measurement Mic", 1, true, std::nullopt},
            AudioDevice{"mbp.mic", "MacBook Pro Microphone", 1, false,
                        "Laptop built-in mic — not suitable for room measurement."},
            AudioDevice{"pods", "AirPods Pro", 1, false, "AirPods — Bluetooth resampling kills measurement accuracy."},
        },
        {
            AudioDevice{"usb.audio", "USB Audio", 4, true, std::nullopt},
            AudioDevice{"studio", "Studio Monitors", 2, true, std::nullopt},
            AudioDevice{"mbp.out", "MacBook Pro Speakers", 2, false,
                        "Laptop speakers — not suitable for room measurement."},
            AudioDevice{"pods", "AirPods Pro", 2, false, "AirPods — not suitable."},
        },
    };
    EXPECT_EQ(text_of(*lists), text_of(expected));
}

TEST_F(DeviceListing, KeepsTheSystemOrderAmongEquals) {
    // The laptop speakers are added first but are unsuitable, so they go last. Zeta staying ahead
    // of Alpha shows that labels play no part in the order.
    add(sim_device("a", "MacBook Air Speakers", {}, {2}));
    add(sim_device("b", "Zeta", {}, {2}));
    add(sim_device("c", "Alpha", {}, {2}));
    const auto lists = list_audio_devices();
    ASSERT_TRUE(lists);
    ASSERT_EQ(lists->outputs.size(), 3u);
    EXPECT_EQ(lists->outputs[0].id, "b");
    EXPECT_EQ(lists->outputs[1].id, "c");
    EXPECT_EQ(lists->outputs[2].id, "a");
}

TEST_F(DeviceListing, NamesADeviceWhoseUidCannotBeReadByItsNumber) {
    struct Case {
        StringBehaviour behaviour;
        std::string uid;
        bool readable;
    };
    // A UID counts as readable if either way of fetching it works and the bytes are valid UTF-8.
    // Accented letters pass, while a stray FF byte makes the UID unreadable even though the fetch
    // succeeds.
    const Case cases[] = {
        {StringBehaviour::direct, "usb.audio", true},    {StringBehaviour::copy_only, "usb.audio", true},
        {StringBehaviour::copy_only, "ünï.côdé", true},  {StringBehaviour::unreadable, "usb.audio", false},
        {StringBehaviour::null, "usb.audio", false},     {StringBehaviour::copy_fails, "usb.audio", false},
        {StringBehaviour::direct, "bad\xFFutf8", false}, {StringBehaviour::copy_only, "bad\xFFutf8", false},
    };
    for (const Case& c : cases) {
        // The device must go into this system, not the fixture's, because this is the one
        // installed as backend for the pass. A shared system would gather devices and break the
        // size check and the [0] lookups.
        auto rig = std::make_shared<hal::sim::System>();  // one device per case
        hal::ScopedBackend rig_installed(rig);
        auto description = sim_device(c.uid, "USB Audio", {2}, {2});
        description.uid_behaviour = c.behaviour;
        const hal::ObjectId id = rig->add_device(description);

        EXPECT_EQ(device_uid(id), c.readable ? std::optional(c.uid) : std::nullopt) << c.uid;
        const auto lists = list_audio_devices();
        ASSERT_TRUE(lists);
        ASSERT_EQ(lists->inputs.size(), 1u);
        // The substitute is built from the object number, so a device stays listed and can be told
        // apart even without a UID.
        const std::string listed = c.readable ? c.uid : "AudioDeviceID:" + std::to_string(id);
        EXPECT_EQ(lists->inputs[0].id, listed);
        EXPECT_EQ(lists->outputs[0].id, listed);
    }
}

TEST(DeviceListBuilder, NamesUnreadableDevicesByNumberAndLabel) {
    // The last two numbers are input and output channels. Zero inputs keeps both devices out of
    // the input list.
    const DeviceFacts devices[] = {
        {73, std::nullopt, std::nullopt, 0, 2},
        {74, "x", "Wide", 0, 70000},
    };
    const DeviceList lists = build_device_list(devices);
    ASSERT_EQ(lists.outputs.size(), 2u);
    EXPECT_EQ(lists.outputs[0].id, "AudioDeviceID:73");
    EXPECT_EQ(lists.outputs[0].label, "<unnamed>");
    // 70000 is capped at the 16-bit maximum; plain truncation would have given 70000 - 65536 =
    // 4464.
    EXPECT_EQ(lists.outputs[1].channels, 65535);
    EXPECT_TRUE(lists.inputs.empty());
}

TEST_F(DeviceListing, LeavesOutDevicesWhoseChannelsCannotBeReadAndLabelsUnnamedOnes) {
    const hal::ObjectId vanishing = add(sim_device("gone", "Vanishing", {2}, {2}));
    auto unnamed = sim_device("anon", "", {1}, {});
    unnamed.name_behaviour = StringBehaviour::unreadable;
    add(unnamed);
    // Only this device's channel query fails, so the listing still succeeds and just omits the
    // device.
    system->inject(Fault::refuse_read(vanishing, hal::selector::stream_configuration, hal::status::bad_object));

    const auto lists = list_audio_devices();
    ASSERT_TRUE(lists);
    EXPECT_EQ(text_of(*lists), text_of(DeviceList{{AudioDevice{"anon", "<unnamed>", 1, true, std::nullopt}}, {}}));
}

TEST_F(DeviceListing, EveryListingFailsTheSameWayWhenTheDeviceListCannotBeRead) {
    add(sim_device("usb.audio", "USB Audio", {2}, {4}));
    add(sim_device("sonmerith.audio", "Sonmerith Audio", {2}, {2}));
    // The refusal is on the system object, so no device can be found at all and the callers below
    // share one cause.
    system->inject(Fault::refuse_read(hal::system_object, hal::selector::devices, hal::status::illegal_operation));
    const auto expected = core::AudioError::device("enumerate devices: OSStatus 'nope'");

    EXPECT_EQ(list_audio_devices().error(), expected);
    EXPECT_EQ(probe_channel_caps("usb.audio", "usb.audio").error(), expected);
    EXPECT_EQ(device_ids().error(), expected);
    EXPECT_EQ(require_device("usb.audio").error(), expected);
    EXPECT_EQ(display(expected), "audio device error: enumerate devices: OSStatus 'nope'");
    // The driver probe has no error result: it puts the failure into the status text, with the
    // error in its quoted form rather than the wording that display gives.
    EXPECT_EQ(
        probe_virtual_driver("sonmerith.audio"),
        (core::DriverStatus{false, false, R"(device probe failed: Device("enumerate devices: OSStatus 'nope'"))"}));
}

TEST_F(DeviceListing, ChannelCapsFallBackToOneInputAndTwoOutputs) {
    add(sim_device("mic", "Mono Mic", {1}, {}));
    add(sim_device("mono.out", "Mono Speaker", {}, {1}));
    add(sim_device("usb.audio", "USB Audio", {2}, {4}));
    add(sim_device("eight", "Eight Out", {}, {4, 4}));
    add(sim_device("three", "Three Out", {}, {3}));
    add(sim_device("huge", "Huge", {70000}, {}));  // inputs only: outputs would each keep a recording
    auto unreadable = sim_device("hidden.cfg", "Unreadable", {4}, {4});
    const hal::ObjectId unreadable_id = add(unreadable);
    system->inject(Fault::refuse_read(unreadable_id, hal::selector::stream_configuration, hal::status::unspecified));

    struct Case {
        std::string input_uid, output_uid;
        std::uint16_t inputs, outputs;
    };
    // Inputs and outputs fall back separately, so a missing device on one side leaves the other
    // side's count alone. The defaults also act as minimums: mono.out has one output but still
    // yields 2. Larger counts pass through, as 4 + 4 = 8 for the two streams of "eight", up to the
    // cap of 65535.
    const Case cases[] = {
        {"", "", 1, 2},
        {"nobody", "nobody", 1, 2},
        {"mic", "mono.out", 1, 2},
        {"usb.audio", "usb.audio", 2, 4},
        {"mono.out", "mic", 1, 2},  // no inputs, no outputs
        {"usb.audio", "eight", 2, 8},
        {"", "three", 1, 3},
        {"huge", "", 65535, 2},
        {"hidden.cfg", "hidden.cfg", 1, 2},
        {"USB.audio", "usb.audio ", 1, 2},  // UIDs compared byte for byte
    };
    for (const Case& c : cases) {
        const auto caps = probe_channel_caps(c.input_uid, c.output_uid);
        ASSERT_TRUE(caps);
        EXPECT_EQ(caps->inputs, c.inputs) << c.input_uid;
        EXPECT_EQ(caps->outputs, c.outputs) << c.output_uid;
    }
}

TEST_F(DeviceListing, DriverProbeNamesTheVirtualDeviceAndItsChannels) {
    // Another device being present must not be taken for the driver.
    add(sim_device("usb.audio", "USB Audio", {2}, {4}));
    EXPECT_EQ(probe_virtual_driver("sonmerith.audio"),
              (core::DriverStatus{false, false, "Sonmerith Audio device not found — reinstall the app"}));

    add(sim_device("sonmerith.audio", "Sonmerith Audio", {2}, {2}));
    EXPECT_EQ(probe_virtual_driver("sonmerith.audio"), (core::DriverStatus{true, true, "Sonmerith Audio — 2 ch"}));
}

TEST_F(DeviceListing, DriverProbeTakesTheLargerChannelCountAndADefaultName) {
    // The larger of 6 inputs and 2 outputs is reported. The name reads as null, so the text falls
    // back to the standard name and "Renamed" does not appear.
    auto description = sim_device("sonmerith.audio", "Renamed", {6}, {2});
    description.name_behaviour = StringBehaviour::null;
    add(description);
    EXPECT_EQ(probe_virtual_driver("sonmerith.audio"), (core::DriverStatus{true, true, "Sonmerith Audio — 6 ch"}));
}

TEST_F(DeviceListing, ResolvesTheFirstDeviceWithAReadableMatchingUid) {
    // The first twin is skipped because its UID cannot be read, so the search has to go on past
    // it. Of the two readable twins the earlier one wins.
    auto unreadable = sim_device("twin", "Twin A", {}, {2});
    unreadable.uid_behaviour = StringBehaviour::unreadable;
    add(unreadable);
    const hal::ObjectId first = add(sim_device("twin", "Twin B", {}, {2}));
    add(sim_device("twin", "Twin C", {}, {2}));

    EXPECT_EQ(require_device("twin"), first);
    EXPECT_EQ(require_device("Twin").error(), core::AudioError::device_not_found("Twin"));
    EXPECT_EQ(display(require_device("Twin").error()), "audio device not found: Twin");
}

}  // namespace
}  // namespace sonmerith::audio
