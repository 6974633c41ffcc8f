// The measurement paths on the real-time clock: device callbacks on the simulated IO threads
// while control threads start, poll and stop (run under ThreadSanitizer).

#include "measure_rig.hpp"
#include "measurement/capture_duplex.hpp"
#include "sonmerith/audio/centering_loop.hpp"
#include "sonmerith/audio/mic_meter.hpp"
#include "sonmerith/audio/pink_noise.hpp"
#include "sonmerith/audio/session.hpp"
#include "sonmerith/testing/eventually.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace sonmerith::audio {
namespace {

using namespace std::chrono_literals;

class MeasurementConcurrency : public ::testing::Test {
protected:
    MeasurementConcurrency() {
        auto speakers = test::sim_device("usb.speakers", "USB Speakers", {}, {4});
        speakers_ = system->add_device(speakers);
        auto mic = test::sim_device("usb.mic", "USB Microphone", {2}, {});
        mic.inputs = {hal::sim::Generator::sine(1000, 0.5), hal::sim::Generator::silence()};
        mic_ = system->add_device(mic);
        system->add_acoustic_path({speakers_, 0, mic_, 1, 100, 1.0f});
    }

    std::shared_ptr<hal::sim::System> system =
        std::make_shared<hal::sim::System>(hal::sim::SystemOptions{hal::sim::ClockMode::real_time, {}, {}});
    hal::ScopedBackend installed{system};
    hal::ObjectId speakers_ = hal::no_object;
    hal::ObjectId mic_ = hal::no_object;
};

TEST_F(MeasurementConcurrency, MeterAndNoiseRunAndStopWhileTheDevicesCallBack) {
    test::Received<core::MeterReading> readings;
    const auto meter = start_mic_meter("usb.mic", 0, [&](const core::MeterReading& r) { readings.add(r); });
    const auto noise = play_pink_noise("usb.speakers", 0, 1);
    ASSERT_TRUE(meter && noise);
    // Readings arrive while the tone plays. The very last one may cover no samples at all: it
    // follows the stop of the microphone's unit.
    const auto heard = [&] {
        const auto seen = readings.items();
        return std::count_if(seen.begin(), seen.end(), [](const auto& r) { return r.signal_detected; });
    };
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    while (heard() < 2 && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(stop_mic_meter(noise->handle));
    ASSERT_TRUE(stop_mic_meter(meter->handle));
    EXPECT_GE(heard(), 2);
    EXPECT_FALSE(system->is_running(mic_));
    EXPECT_FALSE(system->is_running(speakers_));
}

TEST_F(MeasurementConcurrency, ADuplexRunStopsWhenAnotherThreadSetsItsFlag) {
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> last_position{0};
    // The flag is set once the run has reported progress (a safety limit aside), so that the
    // stop meets a running duplex however slowly this machine starts it.
    std::thread stopper([&] {
        const auto give_up = std::chrono::steady_clock::now() + 20s;
        while (last_position.load() == 0 && std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(5ms);
        }
        stop = true;
    });
    const auto ping = std::make_shared<const std::vector<float>>(test::log_sweep(2400));
    const auto recording =
        run_duplex({"usb.mic", 1}, {"usb.speakers", 0, 1}, {{ping, 0, 0}, {ping, 2400, 1}}, 48000 * 10, stop,
                   [&](std::uint64_t position, std::chrono::nanoseconds) { last_position = position; });
    stopper.join();
    ASSERT_TRUE(recording) << debug_form(recording.error());
    EXPECT_GT(recording->size(), 0u);
    EXPECT_LT(recording->size(), 48000u * 5);
    EXPECT_GT(last_position.load(), 0u);
}

TEST_F(MeasurementConcurrency, ACenteringLoopStopsFromACommandThread) {
    const CenteringRoute route{"usb.mic", "usb.speakers", 1, 0, 1};
    test::Received<core::CenteringCapture> captures;
    const auto centering = start_centering(route, test::wav_bytes(test::log_sweep(2400)),
                                           [&](const core::CenteringCapture& c) { captures.add(c); });
    ASSERT_TRUE(centering);
    // The stop meets the loop recording.
    ASSERT_TRUE(sonmerith::testing::eventually([&] { return system->is_running(mic_); }));
    std::thread command([&] { EXPECT_TRUE(stop_mic_meter(centering->handle)); });
    command.join();
    EXPECT_LE(captures.size(), 1u);  // at most the recording the stop cut short
    EXPECT_FALSE(system->is_running(mic_));
}

}  // namespace
}  // namespace sonmerith::audio
