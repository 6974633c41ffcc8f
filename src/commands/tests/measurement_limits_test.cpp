// What a page can hold of the measurement side at once: how long a noise recording may be, how
// many long measurements run or wait, and how many streams of a kind live. On the simulated rig
// with its manual clock: a test that holds the clock on another thread keeps every recording
// where it is for as long as it likes. Only what no clock tells (a download under way, a place
// taken by a task) is awaited in real time, bounded, as the capture suite awaits its requests.

#include "commands_fixture.hpp"

#include "sonmerith/commands/live_streams.hpp"
#include "sonmerith/commands/long_measurements.hpp"
#include "sonmerith/core/wav.hpp"
#include "sonmerith/testing/https_server.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace sonmerith::commands::test {
namespace {

Json noise_args(Json duration) {
    return Json{{"input_id", "builtin.mic"}, {"input_channel", 0}, {"duration_s", std::move(duration)}};
}

std::string over_bound_text(const std::string& given) {
    return "command `measure_pre_sweep_noise`: argument `duration_s` is invalid: invalid value: " + given +
           ", expected a duration of at most 60 seconds";
}

const Json kTooMany =
    Json{{"kind", "device"},
         {"detail", "too many measurements at once (8 running or waiting); try again when one has finished"}};

class MeasurementLimits : public CommandsTest {
protected:
    Json start_meter() {
        return ok("start_mic_meter", Json{{"input_id", "builtin.mic"},
                                          {"input_channel", 0},
                                          {"on_event", shell::headless::Page::channel_argument(page().new_channel())}});
    }
    static Json unknown_handle(std::uint32_t handle) {
        return Json{{"kind", "device_not_found"}, {"detail", "playback handle " + std::to_string(handle)}};
    }
};

TEST_F(MeasurementLimits, ANoiseRecordingLongerThanAMinuteIsRefusedBeforeAnyDeviceOpens) {
    // Up to the minute the recording keeps, it measures (a negative one records nothing).
    for (const Json& duration : {Json(60), Json(60.0), Json(0.5), Json(-1)}) {
        const Json measured = ok("measure_pre_sweep_noise", noise_args(duration));
        EXPECT_TRUE(measured["noise_db"].is_number()) << duration.dump() << " → " << measured.dump();
    }
    const std::uint64_t cycles_before = rig.system().counters(rig.mic).cycles;
    const struct Case {
        Json duration;
        const char* given;
    } over[] = {
        {60.00001, "floating point `60.00001`"},  // the next 32-bit float above 60
        {61, "integer `61`"},
        {90.0, "floating point `90.0`"},
        {86400, "integer `86400`"},
        {1e30, "floating point `1e+30`"},
        {3.4e38, "floating point `3.4e+38`"},
    };
    for (const Case& c : over) {
        EXPECT_EQ(err("measure_pre_sweep_noise", noise_args(c.duration)), Json(over_bound_text(c.given)))
            << c.duration.dump();
    }
    EXPECT_EQ(rig.system().counters(rig.mic).cycles, cycles_before) << "no recording ran";
    EXPECT_EQ(long_measurements_in_flight(), 0u) << "a refused call takes no place";
}

TEST_F(MeasurementLimits, OneMeterTooManyStopsTheOldestMeterAndNoOtherStream) {
    ASSERT_EQ(live_streams(StreamKind::MicMeter), 0u);
    const auto noise =
        ok("play_pink_noise", Json{{"output_id", "usb"}, {"ch_l", 2}, {"ch_r", 3}})["handle"].get<std::uint32_t>();
    std::vector<std::uint32_t> meters;
    for (std::size_t i = 0; i < kLiveStreamsPerKind + 2; ++i)
        meters.push_back(start_meter()["handle"].get<std::uint32_t>());
    EXPECT_EQ(live_streams(StreamKind::MicMeter), kLiveStreamsPerKind);
    EXPECT_EQ(live_streams(StreamKind::PinkNoise), 1u);
    // The two oldest meters were stopped by the starts that made one too many.
    EXPECT_EQ(err("stop_mic_meter", Json{{"handle", meters[0]}}), unknown_handle(meters[0]));
    EXPECT_EQ(err("stop_mic_meter", Json{{"handle", meters[1]}}), unknown_handle(meters[1]));
    for (std::size_t i = 2; i < meters.size(); ++i) {
        EXPECT_EQ(ok("stop_mic_meter", Json{{"handle", meters[i]}}), Json(nullptr)) << i;
    }
    // The pink noise, another kind, was left alone.
    EXPECT_EQ(ok("stop_playback", Json{{"handle", noise}}), Json(nullptr));
    EXPECT_EQ(live_streams(StreamKind::MicMeter), 0u);
    EXPECT_EQ(live_streams(StreamKind::PinkNoise), 0u);
}

TEST_F(MeasurementLimits, PinkNoisesAreBoundedLikeMeters) {
    std::vector<std::uint32_t> noises;
    for (std::size_t i = 0; i < kLiveStreamsPerKind + 1; ++i) {
        noises.push_back(
            ok("play_pink_noise", Json{{"output_id", "usb"}, {"ch_l", 2}, {"ch_r", 3}})["handle"].get<std::uint32_t>());
    }
    EXPECT_EQ(err("stop_playback", Json{{"handle", noises[0]}}), unknown_handle(noises[0]));
    for (std::size_t i = 1; i < noises.size(); ++i)
        EXPECT_EQ(ok("stop_playback", Json{{"handle", noises[i]}}), Json(nullptr));
    EXPECT_FALSE(rig.system().is_running(rig.usb)) << "every pink noise has ended";
}

class MeasurementLimitsConcurrency : public MeasurementLimits {};

TEST_F(MeasurementLimitsConcurrency, LongMeasurementsNeverStarveStatusDeviceListsOrDisable) {
    ok("systemwide_enable", Json{{"profile", "warm"}, {"output", kUsb34}});
    constexpr std::size_t calls = 24;  // more than the short lane's 16 threads
    std::vector<std::uint64_t> ids;
    {
        // While the clock is held elsewhere every recording that has started stays where it is.
        HeldOnAnotherThread clock([this] { return rig.system().hold_clock(); });
        for (std::size_t i = 0; i < calls; ++i) ids.push_back(page().call("measure_pre_sweep_noise", noise_args(30)));
        ASSERT_TRUE(rig.system().await_sleepers(4)) << "the long lane's four threads are recording";

        // The short commands answer while the measurements run and wait.
        EXPECT_EQ(ok("systemwide_status")["state"]["enabled"], true);
        EXPECT_TRUE(ok("list_audio_devices").contains("inputs"));
        const Json disabled = ok("systemwide_disable");
        EXPECT_EQ(ok("systemwide_status")["state"]["enabled"], false) << disabled.dump();
    }
    // Released, every admitted recording runs to its end; the others were refused at once.
    std::size_t measured = 0;
    std::size_t refused = 0;
    for (const std::uint64_t id : ids) {
        const auto answer = page().wait_answer(id);
        ASSERT_TRUE(answer);
        if (answer->ok) {
            EXPECT_TRUE(answer->value["noise_db"].is_number()) << answer->value.dump();
            ++measured;
        } else {
            EXPECT_EQ(answer->value, kTooMany);
            ++refused;
        }
    }
    EXPECT_EQ(measured, kLongMeasurementsAtOnce);
    EXPECT_EQ(refused, calls - kLongMeasurementsAtOnce);
    EXPECT_EQ(long_measurements_in_flight(), 0u);
    // Every place is free again.
    EXPECT_EQ(ok("play_channel_burst", Json{{"output_id", "usb"}, {"channel", "L"}, {"ch_l", 2}, {"ch_r", 3}}),
              Json(nullptr));
}

TEST_F(MeasurementLimitsConcurrency, AFloodOfMeterStartsLeavesOnlyTheNewestRunning) {
    constexpr std::size_t starts = 40;
    std::vector<std::uint64_t> ids;
    for (std::size_t i = 0; i < starts; ++i) {
        ids.push_back(page().call("start_mic_meter",
                                  Json{{"input_id", "builtin.mic"},
                                       {"input_channel", 0},
                                       {"on_event", shell::headless::Page::channel_argument(page().new_channel())}}));
    }
    std::vector<std::uint32_t> handles;
    for (const std::uint64_t id : ids) {
        const auto answer = page().wait_answer(id);
        ASSERT_TRUE(answer && answer->ok) << (answer ? answer->value.dump() : "no answer");
        handles.push_back(answer->value["handle"].get<std::uint32_t>());
    }
    EXPECT_EQ(live_streams(StreamKind::MicMeter), kLiveStreamsPerKind);
    std::size_t still_running = 0;
    for (const std::uint32_t handle : handles) {
        still_running += invoke("stop_mic_meter", Json{{"handle", handle}}).ok ? 1 : 0;
    }
    EXPECT_EQ(still_running, kLiveStreamsPerKind);
}

// A sidecar whose sweeps (one second of a tone each) come after 0.3 s, ready from the start.
class MeasurementLimitsCaptureConcurrency : public MeasurementLimits {
protected:
    MeasurementLimitsCaptureConcurrency() {
        std::filesystem::create_directories(root / "api" / "v1" / "capture");
        std::vector<float> sweep(48000);
        for (std::size_t i = 0; i < sweep.size(); ++i) sweep[i] = 0.5f * std::sin(static_cast<float>(i) * 0.05f);
        const auto wav = core::write_wav_f32_mono(sweep, 48000);
        std::ofstream(root / "api" / "v1" / "capture" / "sweep", std::ios::binary)
            .write(reinterpret_cast<const char*>(wav.data()), static_cast<std::streamsize>(wav.size()));
        server.set_routes(R"({"routes": {"/api/v1/capture/sweep": {"delay_s": 0.3}}})");
        engine_url->set(server.base_url());
        engine_ready->ready = true;
    }
    Json capture_args() {
        return Json{{"input_id", "usb"},
                    {"output_id", "usb"},
                    {"input_channel", 0},
                    {"ch_l", 2},
                    {"ch_r", 3},
                    {"long_duration_s", 1},
                    {"start_hz", 20},
                    {"end_hz", 20000},
                    {"on_progress", shell::headless::Page::channel_argument(page().new_channel())}};
    }
    // Waits (bounded, real time) until `check` holds: for what the other threads reach on their
    // own, which no clock of the rig tells.
    template <typename Check>
    static bool await(Check check) {
        const auto give_up = std::chrono::steady_clock::now() + 30s;  // generous: sanitized, busy cores
        while (!check() && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(1ms);
        return check();
    }

    sonmerith::testing::TempDir root{"sonmerith-sweeps"};
    sonmerith::testing::HttpsServer server{root.path(), sonmerith::testing::HttpsServer::Scheme::Http};
};

TEST_F(MeasurementLimitsCaptureConcurrency, ACaptureRefusedForWantOfAPlaceLeavesTheRunningOneCancellable) {
    const std::uint64_t running = page().call("capture_position", capture_args());
    ASSERT_TRUE(await([this] { return !server.request_lines().empty(); })) << "the capture is downloading";
    std::vector<std::uint64_t> noises;
    {
        HeldOnAnotherThread clock([this] { return rig.system().hold_clock(); });
        for (std::size_t i = 1; i < kLongMeasurementsAtOnce; ++i) {
            noises.push_back(page().call("measure_pre_sweep_noise", noise_args(5)));
        }
        ASSERT_TRUE(await([] { return long_measurements_in_flight() == kLongMeasurementsAtOnce; }));
        EXPECT_EQ(err("capture_position", capture_args()), kTooMany);
        // The cancel reaches the capture that runs, not the one refused.
        EXPECT_EQ(ok("cancel_capture"), Json(nullptr));
    }
    const auto answer = page().wait_answer(running);
    ASSERT_TRUE(answer);
    // (A recording that ran to its end would print millions of samples: judged, not printed.)
    EXPECT_TRUE(answer->value == (Json{{"kind", "cancelled"}})) << answer->value.dump().substr(0, 200);
    for (const std::uint64_t id : noises) {
        const auto measured = page().wait_answer(id);
        ASSERT_TRUE(measured);
        EXPECT_TRUE(measured->ok) << measured->value.dump();
    }
}

}  // namespace
}  // namespace sonmerith::commands::test
