/*
 * Runs the room noise measurement against a simulated microphone and clock, so both level and
 * elapsed time have exact expectations. The plain tests cover the arithmetic that turns seconds
 * into a frame count and a wait. The fixture tests feed a generator into the microphone, measure,
 * and compare the level in decibels with the simulated time that passed. Two of them also count
 * live audio units, on success and after a failed start.
 */
#include "sonmerith/audio/noise_measure.hpp"
#include "measure_rig.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

namespace sonmerith::audio {
namespace {

using namespace std::chrono_literals;
using hal::sim::Generator;

TEST(NoiseMeasureTiming, FramesAreLimitedToAMinuteAndTheWaitSaturates) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // 2 s at 48000 Hz are 96000 frames, while 90 s stop at 60 × 48000 = 2880000. 1e-5 s is 0.48 of
    // a frame and still gives one.
    EXPECT_EQ(noise_frames(2.0f), 96000u);
    EXPECT_EQ(noise_frames(90.0f), 2880000u);
    EXPECT_EQ(noise_frames(-1.0f), 0u);
    EXPECT_EQ(noise_frames(nan), 0u);
    EXPECT_EQ(noise_frames(1e-5f), 1u);

    // The 0.2 s margin is added in single precision and widened afterwards. That gives 2200000047
    // ns, where a sum in double would give 2200000000, so the order of conversion matters.
    EXPECT_EQ(noise_wait(2.0f), std::chrono::nanoseconds(static_cast<std::int64_t>(double{2.0f + 0.2f} * 1e9)));
    EXPECT_EQ(noise_wait(-1.0f), std::chrono::nanoseconds(static_cast<std::int64_t>(double{0.2f} * 1e9)));
    EXPECT_EQ(noise_wait(nan), noise_wait(-1.0f));
    EXPECT_EQ(noise_wait(90.0f), std::chrono::nanoseconds(static_cast<std::int64_t>(double{90.2f} * 1e9)));
    EXPECT_EQ(noise_wait(1e30f), std::chrono::nanoseconds::max());
    EXPECT_EQ(noise_wait(inf), std::chrono::nanoseconds::max());
}

class NoiseMeasure : public test::MeasureRig {};

TEST_F(NoiseMeasure, RecordsForTheGivenTimeAndAnswersTheLevel) {
    system->set_input(mic_, 1, Generator::sine(1000, 0.1));
    const auto started = now();
    const auto noise = measure_pre_sweep_noise("usb.mic", 1, 2.0f);
    ASSERT_TRUE(noise) << debug_form(noise.error());
    // A sine's RMS is its amplitude over √2: 0.1 gives 0.0707, or about -23 dB.
    EXPECT_NEAR(noise->noise_db, 20 * std::log10(0.1 / std::sqrt(2.0)), 0.01);
    EXPECT_EQ(now() - started, noise_wait(2.0f));
    EXPECT_EQ(live_units(), 0);
    EXPECT_EQ(system->nominal_rate(mic_), 48000);
}

TEST_F(NoiseMeasure, NothingToRecordGivesTheFloor) {
    struct Case {
        const char* what;
        float seconds;
        Generator input;
    };
    const Case cases[] = {
        {"negative time", -1.0f, Generator::constant(0.5)},
        {"time that is not a number", std::numeric_limits<float>::quiet_NaN(), Generator::constant(0.5)},
        {"a device that delivers nothing", 1.0f, Generator::nothing()},
    };
    for (const Case& c : cases) {
        system->set_input(mic_, 0, c.input);
        system->set_input(mic_, 1, c.input);
        const auto started = now();
        const auto noise = measure_pre_sweep_noise("usb.mic", 0, c.seconds);
        ASSERT_TRUE(noise) << c.what;
        // -240 dB is an amplitude of 1e-12, a finite answer where the logarithm of zero would be
        // minus infinity.
        EXPECT_FLOAT_EQ(noise->noise_db, -240.0f) << c.what;
        EXPECT_EQ(now() - started, noise_wait(c.seconds)) << c.what;
    }
}

TEST_F(NoiseMeasure, ALongerTimeWaitsInFullButKeepsTheFirstMinute) {
    system->set_input(mic_, 0, Generator::constant(0.01));
    auto hold = system->hold_clock();
    std::chrono::nanoseconds loud_from{0};
    std::thread room_gets_loud([&] {
        hal::sleep_for(61s);
        system->set_input(mic_, 0, Generator::constant(0.9));
        loud_from = now();
    });
    ASSERT_TRUE(system->await_sleepers(1));
    const auto started = now();
    const auto noise = measure_pre_sweep_noise("usb.mic", 0, 90.0f);
    // The join makes the thread's write to loud_from visible before it is read below.
    room_gets_loud.join();
    ASSERT_TRUE(noise);
    EXPECT_EQ(now() - started, noise_wait(90.0f));
    EXPECT_EQ(loud_from - started, 61s);
    // A minute of samples summed in single precision drifts a little; the loud tail would
    // have lifted the level by almost 40 dB.
    EXPECT_NEAR(noise->noise_db, -40.0f, 0.1);
}

TEST_F(NoiseMeasure, AFailedStartDisposesOfTheUnit) {
    system->inject(hal::sim::Fault::fail_nth(hal::sim::Call::unit_set_input_callback, 1, hal::status::unspecified));
    const auto noise = measure_pre_sweep_noise("usb.mic", 0, 1.0f);
    ASSERT_FALSE(noise);
    EXPECT_EQ(noise.error(), core::AudioError::device("set noise callback: OSStatus 'what'"));
    EXPECT_EQ(live_units(), 0);
}

}  // namespace
}  // namespace sonmerith::audio
