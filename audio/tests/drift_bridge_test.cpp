// Starting and stopping the drift bridge on the simulated audio system: the sound path end to
// end, the default output handed over and back, and every refusal leaving nothing behind.

#include "drift_bridge_fixture.hpp"
#include "sonmerith/testing/scoped_env.hpp"

#include "sonmerith/core/wav.hpp"
#include "sonmerith/hal/sim/fault.hpp"
#include "sonmerith/testing/file_text.hpp"
#include "sonmerith/testing/process.hpp"
#include "sonmerith/testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>

#include <fmt/format.h>

namespace sonmerith::audio::drift {
namespace {

using namespace std::chrono_literals;
using sonmerith::testing::ScopedEnv;

// The name hides the bridge type of the enclosing namespace in this block, so the tests below
// write drift::DriftBridge when they mean the bridge itself. The rig's default constructor gives
// them the manual clock: simulated time moves when a test advances it or a waiting thread sleeps
// on it.
class DriftBridge : public test::DriftBridgeRig {
protected:
    // Nothing of a bridge is left: no callback, no listener, no engine, no diagnostics, and
    // the default output where it was.
    void expect_nothing_behind(hal::ObjectId expected_default) {
        EXPECT_FALSE(bridge_running());
        // This asks for io_procs, not running_io_procs: a start that fails after creating its
        // callbacks has them to remove even if none of them ever ran.
        EXPECT_EQ(system->leftovers().io_procs, 0u);
        EXPECT_EQ(system->leftovers().listeners, 0u);
        EXPECT_EQ(bridge_engines_alive(), 0u);
        EXPECT_FALSE(drift_diagnostics_on());
        // The caller names the device, because the right answer depends on what the default was
        // before the start and on what happened to it since.
        EXPECT_EQ(system->default_output(), expected_default);
    }
};

TEST_F(DriftBridge, CorrectsWhatApplicationsPlayOntoTheChosenPair) {
    // The two sides differ in delay, in gain and in sign, so swapped channels or one filter used
    // for both would show up in the comparisons below.
    constexpr std::size_t kLeftDelay = 100, kRightDelay = 37;
    constexpr float kLeftGain = 0.5f, kRightGain = -0.25f;
    const auto profile =
        test::write_delay_profile(dir, "room.sonmerith", kLeftDelay, kLeftGain, kRightDelay, kRightGain);
    // Channel indices count from zero: 2 and 3 are the second pair of the four-output interface,
    // which leaves 0 and 1 to be checked for silence.
    ASSERT_TRUE(start(profile.string(), 2, 3));
    EXPECT_EQ(system->default_output(), virtual_device);

    const auto left = test::noise(3 * 48000, 1);
    const auto right = test::noise(3 * 48000, 2);
    // This is taken before the player starts, so it marks the output position from which the noise
    // can begin to arrive. The latency below is counted from here.
    const std::int64_t played_from = system->counters(usb).next_position;
    system->start_test_player({left, right});
    // 2.5 s are 120000 frames at 48 kHz. That covers the compared range, which ends at frame
    // 96000, and stays within the three seconds of noise.
    system->advance(2500ms);
    drift::stop_bridge();

    const auto out_left = system->recorded(usb, 2);
    const auto out_right = system->recorded(usb, 3);
    EXPECT_EQ(test::rms(system->recorded(usb, 0)), 0.0);
    EXPECT_EQ(test::rms(system->recorded(usb, 1)), 0.0);

    // The search starts at frame 48000, well past the start-up, and tries lags up to 20000. The
    // earliest source frame it touches is 48000 - 20000 = 28000, so the index never goes below
    // zero.
    constexpr std::size_t kFrom = 48000, kWindow = 4800, kCompared = 48000;
    const std::size_t left_lag = test::find_lag(out_left, left, kLeftGain, kFrom, kWindow, 20000);
    const std::size_t right_lag = test::find_lag(out_right, right, kRightGain, kFrom, kWindow, 20000);
    // The measured lag holds three parts: the filter's own delay, the recorded frames from before
    // the player started, and the bridge's latency. Taking off the first two leaves the third. The
    // cast to a signed type comes before the second subtraction, so a result that is too small
    // fails the range check as a small or negative number.
    const auto latency =
        static_cast<std::int64_t>(left_lag - kLeftDelay) - (played_from - system->recording_start(usb));
    std::printf("bridge latency: %lld frames\n", static_cast<long long>(latency));
    // With each filter's delay removed, both channels must be equally late. A shared delay of 6144
    // frames, for example, gives lags of 6244 on the left and 6181 on the right, and both come
    // back to 6144.
    EXPECT_EQ(right_lag - kRightDelay, left_lag - kLeftDelay);
    // The ring's 4096 frames behind the plug-in's own loopback delay of 2048, plus at most a
    // device block or two.
    EXPECT_GE(latency, 4096 + 2048);
    // The accepted range is therefore 6144 to 7168 frames, about 128 to 149 ms at 48 kHz.
    EXPECT_LE(latency, 4096 + 2048 + 2 * 512);

    // The level is measured on the stretch of noise that lands in the compared range, hence the
    // start at kFrom minus the lag. The right gain is negated below because it is negative and a
    // tolerance must be positive.
    const double left_level = kLeftGain * test::rms(std::span(left).subspan(kFrom - left_lag, kCompared));
    const double right_level = -kRightGain * test::rms(std::span(right).subspan(kFrom - right_lag, kCompared));
    // Uniform noise at ±0.25 has an RMS near 0.144, so the left level is about 0.072 and the
    // largest error allowed on one sample about 7e-7. White noise shifted by a single frame would
    // miss that by far, so this also proves that the lag holds still for the whole second.
    EXPECT_LE(test::max_deviation(out_left, left, kLeftGain, left_lag, kFrom, kFrom + kCompared), 1e-5 * left_level);
    EXPECT_LE(test::max_deviation(out_right, right, kRightGain, right_lag, kFrom, kFrom + kCompared),
              1e-5 * right_level);
}

TEST_F(DriftBridge, StopHandsTheDefaultOutputBack) {
    ASSERT_TRUE(start(std::nullopt));
    EXPECT_EQ(system->default_output(), virtual_device);
    // One callback reads the virtual device and the other feeds the chosen output.
    EXPECT_EQ(system->leftovers().running_io_procs, 2u);
    EXPECT_EQ(system->leftovers().listeners, 1u);
    // This gives the output callback several cycles of 512 frames, so a line it printed on its
    // first call would be caught below.
    system->advance(100ms);

    drift::stop_bridge();
    expect_nothing_behind(builtin);
    // Nothing at the terminal: the output callback's first-call line is for the diagnostics only.
    EXPECT_EQ(lines.lines(), std::vector<std::string>{});
}

TEST_F(DriftBridge, WithTheSavedOutputGoneTheFirstAcceptableDeviceTakesOver) {
    ASSERT_TRUE(start(std::nullopt));
    // This unplugs the device that was the default before the start, not the interface the bridge
    // is playing on.
    system->unplug(builtin);
    drift::stop_bridge();

    // The microphone has no output, the loopback and the meeting tool are refused, the
    // virtual device is skipped: the USB interface is the first acceptable one.
    EXPECT_EQ(system->default_output(), usb);
    EXPECT_TRUE(test::has_line(
        lines,
        fmt::format("[sonmerith drift] revert target {} gone; fallback default output: Some({})", builtin, usb)));
    EXPECT_EQ(system->leftovers().io_procs, 0u);
}

TEST_F(DriftBridge, WithoutAnAcceptableDeviceTheDefaultOutputStaysOnTheVirtualDevice) {
    // Here the built-in output is both the saved default and the bridge's own output, so the stop
    // also has to cope with its output device being gone.
    ASSERT_TRUE(start(std::nullopt, 0, 1, "builtin.out"));
    // The interface goes as well, because it is the device the fallback would otherwise choose.
    system->unplug(usb);
    system->unplug(builtin);
    drift::stop_bridge();

    EXPECT_EQ(system->default_output(), virtual_device);
    EXPECT_TRUE(test::has_line(
        lines, fmt::format("[sonmerith drift] revert target {} gone; fallback default output: None", builtin)));
}

TEST_F(DriftBridge, ADefaultOutputAlreadyOnTheVirtualDeviceIsReplacedByTheChosenOutputOnStop) {
    // The saved default would then be the virtual device itself. Handing that back would leave
    // applications playing into a device that no bridge reads, so the chosen output takes its
    // place.
    system->set_default_output_from_outside(virtual_device);
    ASSERT_TRUE(start(std::nullopt));
    drift::stop_bridge();
    EXPECT_EQ(system->default_output(), usb);
}

// What the default output is when the bridge stops, after what happened to it while correction
// ran. The user's own choice of another device stays; anything that leaves the default with the
// virtual device, or without a default to speak of, is handed back.
TEST_F(DriftBridge, StopHandsTheDefaultBackOnlyWhileItIsStillTheVirtualDevice) {
    struct Case {
        std::string name;
        std::function<void()> while_running;
        hal::ObjectId after_stop;
        std::optional<std::string> line;  // besides the output callback's first line
    };
    const std::vector<Case> cases = {
        {"Untouched", [] {}, builtin, std::nullopt},
        {"MovedToTheInterface", [this] { system->set_default_output_from_outside(usb); }, usb,
         R"([sonmerith drift] default output moved to "usb" while correction ran; left there)"},
        {"MovedAwayAndBack",
         [this] {
             system->set_default_output_from_outside(usb);
             system->set_default_output_from_outside(virtual_device);
         },
         builtin, std::nullopt},
        {"NoDefault", [this] { system->set_default_output_from_outside(hal::no_object); }, builtin, std::nullopt},
        {"UnreadableDefault",
         [this] {
             // The fault is still in force when the bridge stops, so the stop cannot learn where
             // the default is and has to treat that like a default that never moved.
             system->inject(hal::sim::Fault::refuse_read(hal::system_object, hal::selector::default_output,
                                                         hal::status::unspecified));
         },
         builtin, std::nullopt},
        // Last: the built-in output does not come back under its id.
        {"MovedAndTheSavedDeviceGone",
         [this] {
             system->set_default_output_from_outside(usb);
             system->unplug(builtin);
         },
         usb, R"([sonmerith drift] default output moved to "usb" while correction ran; left there)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case may leave the default on another device, and what is the default at the start
        // is what the stop hands back, so it is set again every time.
        system->set_default_output_from_outside(builtin);
        // The sink collects lines over the whole test. The count taken here lets the case look at
        // its own lines alone.
        const std::size_t lines_before = lines.lines().size();
        ASSERT_TRUE(start(std::nullopt));
        ASSERT_EQ(system->default_output(), virtual_device);
        system->advance(50ms);
        c.while_running();

        drift::stop_bridge();
        // The fault has to last through the stop, but must be gone before the next case starts a
        // bridge.
        system->clear_faults();
        EXPECT_EQ(system->default_output(), c.after_stop);
        std::vector<std::string> said = lines.lines();
        said.erase(said.begin(), said.begin() + static_cast<std::ptrdiff_t>(lines_before));
        std::erase_if(said, [](const std::string& line) { return line.find("output IOProc") != std::string::npos; });
        // The whole list is compared, so an unexpected extra line fails a case just as a missing
        // one does.
        EXPECT_EQ(said, c.line ? std::vector<std::string>{*c.line} : std::vector<std::string>{});
    }
}

TEST_F(DriftBridge, StartingTwiceLeavesTheRunningBridgeAlone) {
    ASSERT_TRUE(start(std::nullopt));
    const auto second = start(std::nullopt, 0, 1, "builtin.out");
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), core::AudioError::device("systemwide drift bridge already running"));
    // The refused start named the built-in output, so this shows that it did not retarget the
    // running bridge.
    EXPECT_EQ(with_bridge([](const drift::DriftBridge& b) { return b.output_device; }), usb);
    EXPECT_EQ(system->leftovers().running_io_procs, 2u);
    EXPECT_EQ(system->default_output(), virtual_device);
}

TEST_F(DriftBridge, EveryRefusedStartLeavesNothingBehind) {
    // A profile that loads lets the later cases get past the profile step, so there is more for
    // their refusal to undo.
    const auto good = test::write_delay_profile(dir, "good.sonmerith", 10, 1.0f, 10, 1.0f);
    const std::string missing = (dir / "missing.sonmerith").string();
    // The callback errors print a status as a decimal number, while the enumeration error in the
    // last case prints the same status as its four characters.
    const auto what = std::to_string(hal::status::unspecified);
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::optional<std::string> profile;
        std::string output = "usb";
        core::AudioError expected;
        double virtual_rate = 48000;  // the virtual device's rate before the start
    };
    using hal::sim::Call;
    using hal::sim::Fault;
    // A null arrange means that the arguments alone cause the refusal. The NUL path is built with
    // an explicit length of 3, since a plain literal would end at the NUL. In the case without an
    // id both statuses read 0: the call reports success, and the missing id alone is the reason to
    // refuse.
    const std::vector<Case> cases = {
        {"unknown output", nullptr, std::nullopt, "nope", core::AudioError::device_not_found("nope")},
        {"virtual device not found",
         [this] { system->inject(Fault::refuse_read(virtual_device, hal::selector::uid, hal::status::unspecified)); },
         std::nullopt, "usb", core::AudioError::device_not_found("sonmerith.audio")},
        {"unsupported rate", [this] { system->change_rate_from_outside(usb, 192000); }, std::nullopt, "usb",
         core::AudioError::device("Sonmerith Audio runs at 44.1, 48, 88.2 or 96 kHz — your output is at 192.0 kHz. "
                                  "Set it to 96 kHz or lower (Audio MIDI Setup, or your interface's control panel), "
                                  "then turn Correction on.")},
        {"virtual rate refused",
         [this] { system->inject(Fault::refuse_write(virtual_device, hal::selector::nominal_rate, -10851)); },
         std::nullopt, "usb",
         core::AudioError::device("could not set device sample rate to 48000 Hz (OSStatus -10851)"), 44100},
        {"profile missing", nullptr, missing, "usb", core::AudioError::device("failed to load profile: " + missing)},
        {"profile path with NUL", nullptr, std::string("a\0b", 3), "usb",
         core::AudioError::device("profile path has a NUL byte")},
        {"input callback not created",
         [this] { system->inject(Fault::fail_nth(Call::create_io_proc, 1, hal::status::unspecified, virtual_device)); },
         good.string(), "usb", core::AudioError::device("AudioDeviceCreateIOProcID failed (in " + what + ", out 0)")},
        {"output callback without id", [this] { system->inject(Fault::null_id(Call::create_io_proc, 1, usb)); },
         good.string(), "usb", core::AudioError::device("AudioDeviceCreateIOProcID failed (in 0, out 0)")},
        {"output callback not started", [this] { system->inject(Fault::fail_nth(Call::start_io_proc, 1, -50, usb)); },
         good.string(), "usb", core::AudioError::device("AudioDeviceStart failed (in 0, out -50)")},
        {"device list unreadable while switching the default",
         [this] {
             // The first two listings find the devices; the third, for the default output, fails.
             system->inject(Fault::fail_nth(Call::property_size, 3, hal::status::unspecified, hal::system_object)
                                .on(hal::selector::devices));
         },
         good.string(), "usb", core::AudioError::device("enumerate devices: OSStatus 'what'")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The rig's teardown is called by hand so that every case begins with no bridge, no
        // rebuild thread and fresh health values, as a test of its own would.
        test::DriftBridgeRig::TearDown();
        // This must come before the rate is set: a write refusal left from the previous case would
        // make that fail.
        system->clear_faults();
        // This must come before arrange, whose fault may refuse this very write. The case that
        // tests the refusal begins at 44100, so that the start has a reason to write 48000.
        set_virtual_rate(c.virtual_rate);
        if (c.arrange) c.arrange();
        {
            testing::ScopedEnv debug("SONMERITH_DRIFT_DEBUG", "1");  // a printer started on the way is stopped again
            // The bridge is started directly and not through the rig's start(), which would set
            // the virtual device's rate beforehand and so run into the injected fault itself.
            const auto result = drift::start_bridge(c.output, 0, 1, c.profile, 5, true, lines.sink());
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), c.expected);
        }
        expect_nothing_behind(builtin);
        EXPECT_EQ(systemwide_bypass_trim_max_db(), 0.0);
        // The rate is a state of the device and not a fault, so clear_faults() does not undo it,
        // and the cases that follow would be refused for it too.
        if (std::string_view(c.name) == "unsupported rate") system->change_rate_from_outside(usb, 48000);
    }
}

TEST_F(DriftBridge, AnOutputWithinOneHertzOfAStandardRateIsAccepted) {
    system->change_rate_from_outside(usb, 44100.4);
    // The profile is written at its default 48000 Hz, so the start also has to take a profile
    // whose rate is not the output's.
    const auto profile = test::write_delay_profile(dir, "room.sonmerith", 0, 1.0f, 0, 1.0f);
    ASSERT_TRUE(start(profile.string()));
    // The virtual device takes exact standard rates only; the bridge keeps the measured one.
    EXPECT_EQ(system->nominal_rate(virtual_device), 44100.0);
    EXPECT_EQ(with_bridge([](const drift::DriftBridge& b) { return b.rate; }), 44100.4);
}

TEST_F(DriftBridge, AnUnreadableOutputRateCountsAs48000) {
    system->inject(hal::sim::Fault::refuse_read(usb, hal::selector::nominal_rate, hal::status::unspecified));
    ASSERT_TRUE(start(std::nullopt));
    EXPECT_EQ(system->nominal_rate(virtual_device), 48000.0);
    EXPECT_EQ(with_bridge([](const drift::DriftBridge& b) { return b.rate; }), 48000.0);
}

TEST_F(DriftBridge, TheTrimCeilingFollowsTheEngine) {
    testing::ProfileMetadataFields fields;
    // The ceiling expected below is the headroom less the bypass attenuation: 4.0 - 2.763 = 1.237
    // dB.
    fields.base_headroom_db = 4.0f;
    fields.bypass_attenuation_db = 2.763f;
    const auto path = dir / "headroom.sonmerith";
    testing::write_profile(path, testing::make_profile(fields, {{{1.0f}, {1.0f}}}));
    ASSERT_TRUE(start(path.string()));
    EXPECT_EQ(systemwide_bypass_trim_max_db(), 1.24);  // 1.237 dB rounds to 1.24
    drift::stop_bridge();
    EXPECT_EQ(systemwide_bypass_trim_max_db(), 0.0);

    ASSERT_TRUE(start(std::nullopt));
    EXPECT_EQ(systemwide_bypass_trim_max_db(), 0.0);
    // 20 ms are 960 frames at 48 kHz, enough for a 512-frame cycle, so the engine is looked at
    // after the output callback has had its turn.
    system->advance(20ms);
    EXPECT_EQ(with_bridge([](const drift::DriftBridge& b) { return b.consumer->engine.load() == nullptr; }), true);
}

TEST_F(DriftBridge, CapturesAreWrittenWhenTheBridgeGoes) {
    testing::ScopedEnv capture("SONMERITH_DRIFT_CAPTURE", "1");
    // The captures are written to HOME, so it points at the test's own directory.
    testing::ScopedEnv home("HOME", dir.path().string());
    ASSERT_TRUE(start(std::nullopt));
    system->start_test_player({test::noise(48000, 3), test::noise(48000, 4)});
    system->advance(1s);
    // The counts live in the bridge's producer and consumer, so they are read while it still runs
    // and compared with the files after the stop.
    std::size_t in_samples = 0, out_samples = 0;
    with_bridge([&](const drift::DriftBridge& b) {
        in_samples = b.producer->input_capture_position;
        out_samples = b.consumer->output_capture_position;
    });
    drift::stop_bridge();

    EXPECT_TRUE(test::has_line(lines, fmt::format("[sonmerith drift] wrote {}/sonmerith-cap-in.wav ({} smp)",
                                                  dir.path().string(), in_samples)));
    EXPECT_TRUE(test::has_line(lines, fmt::format("[sonmerith drift] wrote {}/sonmerith-cap-out.wav ({} smp)",
                                                  dir.path().string(), out_samples)));
    // An outside program reads the files, so a mistake shared by this project's own WAV code would
    // not go unnoticed. The strings below match the column spacing of its report exactly.
    const auto sox = testing::require_tool("sox");
    for (const auto& [name, samples] :
         {std::pair("sonmerith-cap-in.wav", in_samples), std::pair("sonmerith-cap-out.wav", out_samples)}) {
        const auto info = testing::run_process({sox.string(), "--i", (dir / name).string()});
        EXPECT_NE(info.out.find("Channels       : 1"), std::string::npos) << info.out;
        EXPECT_NE(info.out.find("Sample Rate    : 48000"), std::string::npos) << info.out;
        EXPECT_NE(info.out.find(fmt::format("= {} samples", samples)), std::string::npos) << info.out;
    }
}

TEST_F(DriftBridge, DiagnosticsRunWithTheBridgeAndEndWithIt) {
    testing::ScopedEnv debug("SONMERITH_DRIFT_DEBUG", "1");
    ASSERT_TRUE(start(std::nullopt));
    EXPECT_TRUE(drift_diagnostics_on());
    drift::stop_bridge();
    // The variable is still set at this point, so it is the stop that turns the diagnostics off
    // and not the environment.
    EXPECT_FALSE(drift_diagnostics_on());
}

// The captures go to fixed names in HOME: a link standing at such a name is replaced by the
// capture, never written through.
TEST(DriftCaptureFile, ALinkAtTheCapturesNameIsReplacedNotFollowed) {
    testing::TempDir home;
    testing::TempDir outside;
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // capture is written.
    std::ofstream(outside / "victim") << "precious";
    std::filesystem::create_symlink(outside / "victim", home / "sonmerith-cap-in.wav");
    const std::vector<float> samples(480, 0.25f);
    std::vector<std::string> written;

    write_capture(samples, 48000.0, home.path(), "sonmerith-cap-in.wav",
                  [&written](std::string_view line) { written.emplace_back(line); });

    EXPECT_EQ(testing::read_file(outside / "victim"), "precious");
    // symlink_status() looks at the name itself. A plain status() would follow a surviving link to
    // the victim and report a regular file there too.
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(home / "sonmerith-cap-in.wav")));
    const auto expected = core::write_wav_f32_mono(samples, 48000);
    // The comparison is byte for byte with the encoder's output, so a partly written file fails as
    // well.
    EXPECT_EQ(testing::read_file(home / "sonmerith-cap-in.wav"), std::string(expected.begin(), expected.end()));
    EXPECT_EQ(written, std::vector<std::string>{"[sonmerith drift] wrote " + home.path().string() +
                                                "/sonmerith-cap-in.wav (480 smp)"});
}

}  // namespace
}  // namespace sonmerith::audio::drift
