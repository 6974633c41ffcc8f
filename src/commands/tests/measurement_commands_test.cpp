// The measurement commands that need no sidecar, on the simulated rig (manual clock: a body
// that sleeps alone moves simulated time at full speed).

#include "commands_fixture.hpp"

#include "sonmerith/core/virtual_device.hpp"

#include <algorithm>

namespace sonmerith::commands::test {
namespace {

// Drives the device list, channel probe, burst, meter and pink noise commands through the page,
// and checks both the JSON answered and what the simulated devices did. Each test reaches the
// commands through ok() or err(), then reads the rig's counters, recordings or running state to
// show whether a device was touched. Streams are followed by the handle their start command
// answers, which a stop command uses up.
class MeasurementCommands : public CommandsTest {
protected:
    // Keeps order and duplicates, so the counts of exactly 1 below also fail when a device is
    // listed twice.
    static std::vector<std::string> ids(const Json& list) {
        std::vector<std::string> out;
        for (const Json& device : list) out.push_back(device["id"].get<std::string>());
        return out;
    }
    // Looks at all that is recorded for the channel, so a caller that wants one sound alone clears
    // the recordings first. The comparison is exact: a single sample off zero is enough.
    bool any_nonzero(hal::ObjectId device, std::uint32_t channel) {
        const auto played = rig.system().recorded(device, channel);
        return std::ranges::any_of(played, [](float x) { return x != 0.0f; });
    }
};

TEST_F(MeasurementCommands, TheDeviceListsLeaveTheVirtualDeviceOut) {
    const Json lists = ok("list_audio_devices");
    // Compares the first two keys in the order they were answered, not just their presence.
    ASSERT_EQ(std::vector<std::string>({"inputs", "outputs"}),
              (std::vector<std::string>{lists.begin().key(), std::next(lists.begin()).key()}));
    const auto inputs = ids(lists["inputs"]);
    const auto outputs = ids(lists["outputs"]);
    EXPECT_EQ(std::ranges::count(outputs, std::string(core::kVirtualDeviceUid)), 0) << lists.dump();
    EXPECT_EQ(std::ranges::count(inputs, std::string(core::kVirtualDeviceUid)), 0) << lists.dump();
    for (const char* uid : {"builtin.out", "usb", "desk"}) EXPECT_EQ(std::ranges::count(outputs, uid), 1) << uid;
    for (const char* uid : {"builtin.mic", "usb"}) EXPECT_EQ(std::ranges::count(inputs, uid), 1) << uid;
    // The interface has four outputs, numbered 0 to 3, so the pair 2 and 3 used in the other tests
    // is its second pair.
    EXPECT_EQ(ok("probe_channel_caps", Json{{"input_id", "usb"}, {"output_id", "usb"}}),
              (Json{{"inputs", 2}, {"outputs", 4}}));
}

TEST_F(MeasurementCommands, ChannelArgumentsThatDoNotReadAreRefusedBeforeAnyDeviceOpens) {
    const Json good = Json{{"output_id", "usb"}, {"channel", "R"}, {"ch_l", 2}, {"ch_r", 3}};
    // Each case spoils one argument of a call that would otherwise read. The numbers sit just past
    // an edge: -1 is below zero, 65536 is one more than 16 bits hold, and 4294967296.0 one more
    // than 32 bits hold. The others have the wrong type or spelling, such as a lower-case "l" for
    // the side.
    const struct Case {
        const char* command;
        const char* key;
        Json value;
    } cases[] = {
        {"play_channel_burst", "channel", "l"},
        {"play_channel_burst", "channel", "Left"},
        {"play_channel_burst", "channel", nullptr},
        {"play_channel_burst", "channel", Json{{"R", 1}}},
        {"play_channel_burst", "ch_l", -1},
        {"play_channel_burst", "ch_l", 65536},
        {"play_channel_burst", "ch_r", 1.5},
        {"play_channel_burst", "ch_r", "1"},
        {"play_channel_burst", "ch_r", nullptr},
        {"play_pink_noise", "ch_l", -1},
        {"play_pink_noise", "ch_r", 65536},
        {"start_mic_meter", "input_channel", 1.5},
        {"measure_pre_sweep_noise", "input_channel", "1"},
        {"stop_playback", "handle", -1},
        {"stop_centering", "handle", 4294967296.0},
    };
    for (const Case& c : cases) {
        // One argument set serves all the commands: it holds what each of them needs, and the
        // spoiled key goes in last so that it replaces the good value. The refusal must then name
        // that key and no other.
        Json args = good;
        args["input_id"] = "usb";
        args["input_channel"] = 0;
        args["duration_s"] = 0.5;
        args["handle"] = 1;
        args["on_event"] = shell::headless::Page::channel_argument(page().new_channel());
        args[c.key] = c.value;
        const Json refused = err(c.command, args);
        ASSERT_TRUE(refused.is_string()) << c.command << " " << c.value.dump() << " → " << refused.dump();
        // For the first case this is "command `play_channel_burst`: argument `channel` is
        // invalid". Only the start is compared, since the reason that follows differs with the
        // value.
        const std::string expected = std::string("command `") + c.command + "`: argument `" + c.key + "` is invalid";
        EXPECT_TRUE(refused.get<std::string>().starts_with(expected)) << refused.dump();
    }
    // Checked once after all the cases: a single refused call that had opened the interface would
    // leave a cycle counted.
    EXPECT_EQ(rig.system().counters(rig.usb).cycles, 0u) << "no device ran";
    EXPECT_FALSE(rig.system().is_running(rig.usb));
}

TEST_F(MeasurementCommands, ABurstOnTheRightPlaysOnlyTheRightChannelForItsWholeLength) {
    // The side also reads in its object form.
    for (const Json& side : {Json("R"), Json{{"R", nullptr}}}) {
        // Without this the second round could pass on sound left by the first. The frame counter
        // is not cleared, which is why the length is taken as a difference from `before`.
        rig.system().clear_recordings();
        const auto before = rig.system().counters(rig.usb).frames;
        EXPECT_EQ(ok("play_channel_burst", Json{{"output_id", "usb"}, {"channel", side}, {"ch_l", 2}, {"ch_r", 3}}),
                  Json(nullptr));
        // 72000 frames are 1.5 s at 48000 frames a second, so an answer sent before the burst had
        // played out would show fewer.
        EXPECT_GE(rig.system().counters(rig.usb).frames - before, 72000u) << "answered only after 1.5 s";
        EXPECT_TRUE(any_nonzero(rig.usb, 3));
        // Channel 2 is the left of the pair asked for and must stay silent; channel 0 shows that
        // nothing went to the first pair either.
        EXPECT_FALSE(any_nonzero(rig.usb, 2));
        EXPECT_FALSE(any_nonzero(rig.usb, 0));
    }
}

TEST_F(MeasurementCommands, TheMeterReportsOnItsChannelUntilItsHandleIsStoppedOnce) {
    const std::uint64_t channel = page().new_channel();
    const Json started = ok("start_mic_meter", Json{{"input_id", "builtin.mic"},
                                                    {"input_channel", 0},
                                                    {"on_event", shell::headless::Page::channel_argument(channel)}});
    ASSERT_TRUE(started["handle"].is_number_unsigned()) << started.dump();
    const auto handle = started["handle"].get<std::uint32_t>();
    // Three messages show that the meter keeps reporting, not just that it reported once on
    // starting.
    const std::vector<Json> readings = page().wait_channel_messages(channel, 3);
    ASSERT_GE(readings.size(), 3u);
    for (const Json& reading : readings) {
        std::vector<std::string> keys;
        for (auto it = reading.begin(); it != reading.end(); ++it) keys.push_back(it.key());
        // Collected by iteration and compared as a list, so a changed key order fails as well as a
        // missing or extra key.
        EXPECT_EQ(keys, (std::vector<std::string>{"rms_db", "peak_db", "signal_detected", "sample_count"}));
        EXPECT_EQ(reading["signal_detected"], false) << "the rig's microphone hears silence";
        EXPECT_GT(reading["sample_count"].get<std::uint32_t>(), 0u) << "silence heard is a level";
    }
    EXPECT_EQ(ok("stop_playback", Json{{"handle", handle}}), Json(nullptr));
    // The first stop used the handle up, so the same number is now answered like one that was
    // never given out.
    EXPECT_EQ(err("stop_playback", Json{{"handle", handle}}),
              (Json{{"kind", "device_not_found"}, {"detail", "playback handle " + std::to_string(handle)}}));
    // 4000000000 fits in 32 bits, so it reads as an argument and is refused for naming no stream,
    // not for being invalid.
    EXPECT_EQ(err("stop_mic_meter", Json{{"handle", 4000000000u}}),
              (Json{{"kind", "device_not_found"}, {"detail", "playback handle 4000000000"}}));
}

TEST_F(MeasurementCommands, PinkNoiseRunsUntilAnyStopNamesItsHandle) {
    const Json started = ok("play_pink_noise", Json{{"output_id", "usb"}, {"ch_l", 2}, {"ch_r", 3}});
    const auto handle = started["handle"].get<std::uint32_t>();
    // The stop commands share one set of handles: stop_centering ends a stream that
    // play_pink_noise started, and stop_playback then no longer knows it.
    EXPECT_EQ(ok("stop_centering", Json{{"handle", handle}}), Json(nullptr));
    EXPECT_FALSE(rig.system().is_running(rig.usb));
    EXPECT_EQ(err("stop_playback", Json{{"handle", handle}}),
              (Json{{"kind", "device_not_found"}, {"detail", "playback handle " + std::to_string(handle)}}));
}

TEST_F(MeasurementCommands, ABodyThatFailsToRunAnswersTheAudioFamilysError) {
    // An armed failure is spent by one body, so it is armed again before the second command.
    fail_next_body("pool worker lost");
    EXPECT_EQ(err("list_audio_devices"),
              (Json{{"kind", "device"}, {"detail", "audio task failed to run: pool worker lost"}}));
    fail_next_body("pool worker lost");
    EXPECT_EQ(err("play_channel_burst", Json{{"output_id", "usb"}, {"channel", "L"}, {"ch_l", 2}, {"ch_r", 3}}),
              (Json{{"kind", "device"}, {"detail", "audio task failed to run: pool worker lost"}}));
    // The burst's arguments were good, so only the failure ahead of its body kept the interface
    // from running.
    EXPECT_EQ(rig.system().counters(rig.usb).cycles, 0u);
}

TEST_F(MeasurementCommands, AnAudioErrorIsAnsweredAsItsJson) {
    // The detail is the bare device id asked for, with no sentence around it.
    EXPECT_EQ(err("play_pink_noise", Json{{"output_id", "nowhere"}, {"ch_l", 0}, {"ch_r", 1}}),
              (Json{{"kind", "device_not_found"}, {"detail", "nowhere"}}));
}

}  // namespace
}  // namespace sonmerith::commands::test
