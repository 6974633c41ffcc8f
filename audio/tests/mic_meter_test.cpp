/*
 * Runs the microphone meter against a simulated device and checks the level, peak, detection flag
 * and sample count it reports for each 40 ms period. Readings arrive on the meter's own thread and
 * are collected in a locked list, while the test holds the simulated clock and moves it by hand,
 * so arrival times can be compared exactly. The order matters: hold the clock, start the meter,
 * wait until its thread sleeps, advance, and release the clock before stopping. The remaining
 * tests cover an unplugged device, a start that fails halfway, and the level arithmetic alone.
 */
#include "sonmerith/audio/mic_meter.hpp"
#include "measure_rig.hpp"
#include "sonmerith/audio/session.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace sonmerith::audio {
namespace {

using namespace std::chrono_literals;
using hal::sim::Generator;

class MicMeter : public test::MeasureRig {
protected:
    // Runs a meter on mic input 1 for `running` with the clock held, then stops it.
    std::vector<core::MeterReading> meter(Generator input, std::chrono::milliseconds running) {
        // The rig's speaker paths end at mic input 0, so input 1 hears nothing but this generator.
        system->set_input(mic_, 1, input);
        std::optional<hal::sim::System::ClockHold> hold;
        hold.emplace(*system);
        const auto started = now();
        const auto handle = start_mic_meter("usb.mic", 1, [this](const core::MeterReading& r) { readings.add(r); });
        EXPECT_TRUE(handle) << debug_form(handle.error());
        if (!handle) return {};
        // Without this wait the clock could move before the meter thread begins its first sleep,
        // and the readings would come late.
        EXPECT_TRUE(system->await_sleepers(1));
        system->advance(running);
        // Copied before the stop, so the last reading, whose period may be cut short, is not among
        // those judged.
        const auto seen = readings.items();
        const auto times = readings.times();
        for (std::size_t i = 0; i < times.size(); ++i) {
            // Reading 0 is due at 40 ms and reading 9 at 400 ms.
            EXPECT_EQ(times[i] - started, (i + 1) * 40ms) << "reading " << i;
        }
        hold.reset();  // the stop waits for the meter thread, which then moves the clock itself
        EXPECT_TRUE(stop_mic_meter(handle->handle));
        EXPECT_GT(readings.size(), seen.size()) << "one last reading after the stop";
        return seen;
    }

    test::Received<core::MeterReading> readings;
};

TEST_F(MicMeter, ReadsTheLevelOfEachFortyMillisecondPeriod) {
    // -45 dBFS is an amplitude of about 0.0056 and -39.9 dBFS about 0.0101, either side of the
    // detection limit of -40 dBFS, which is 0.01. A constant signal has the same RMS and peak.
    const float quiet = std::pow(10.0f, -45.0f / 20.0f);
    const float audible = std::pow(10.0f, -39.9f / 20.0f);
    struct Case {
        const char* what;
        Generator input;
        float rms_db, peak_db;
        bool detected;
        bool heard;  // the periods held samples
    };
    const Case cases[] = {
        {"full-scale sine", Generator::sine(1000, 1.0), -3.01f, 0.0f, true, true},
        {"digital silence", Generator::silence(), -120.0f, -120.0f, false, true},
        {"quiet room at -45 dBFS", Generator::constant(quiet), -45.0f, -45.0f, false, true},
        {"peak at -39.9 dBFS", Generator::constant(audible), -39.9f, -39.9f, true, true},
        {"no delivery at all", Generator::nothing(), -120.0f, -120.0f, false, false},
    };
    for (const Case& c : cases) {
        // This has to stay the last case, because the removed speaker paths are not put back.
        // Input 0 is silenced too, since a delivery on either channel would give the periods
        // samples.
        if (c.input.kind == Generator::Kind::nothing) {
            system->set_input(mic_, 0, Generator::nothing());
            remove_speaker_paths();
        }
        // The list outlives a call to meter(), and old entries would break its check of arrival
        // times.
        readings.clear();
        const auto seen = meter(c.input, 400ms);
        ASSERT_GE(seen.size(), 9u) << c.what;
        std::uint64_t samples = 0;
        for (const core::MeterReading& r : seen) {
            EXPECT_NEAR(r.rms_db, c.rms_db, 0.02) << c.what;
            EXPECT_NEAR(r.peak_db, c.peak_db, 0.01) << c.what;
            EXPECT_EQ(r.signal_detected, c.detected) << c.what;
            EXPECT_EQ(r.sample_count > 0, c.heard) << c.what;
            samples += r.sample_count;
        }
        // Each period counts what the input delivered in it, in whole buffers: 1920 samples per
        // 40 ms at 48 kHz in all, give or take the buffer still on its way.
        if (c.heard) {
            // Ten readings should total 19200 samples; the tolerance of 1024 is two mic buffers of
            // 512.
            EXPECT_NEAR(static_cast<double>(samples), 1920.0 * static_cast<double>(seen.size()), 1024) << c.what;
        }
        EXPECT_EQ(live_units(), 0) << c.what;
        // The mic starts at 44100 Hz, so this shows that the meter switched the rate and that
        // stopping did not switch it back.
        EXPECT_EQ(system->nominal_rate(mic_), 48000);
    }
}

TEST_F(MicMeter, GoesOnWithSilentReadingsWhenTheDeviceDisappears) {
    system->set_input(mic_, 0, Generator::sine(1000, 0.5));
    std::optional<hal::sim::System::ClockHold> hold;
    hold.emplace(*system);
    const auto handle = start_mic_meter("usb.mic", 0, [this](const core::MeterReading& r) { readings.add(r); });
    ASSERT_TRUE(handle);
    ASSERT_TRUE(system->await_sleepers(1));
    system->advance(200ms);
    system->unplug(mic_);
    system->advance(200ms);
    const auto seen = readings.items();
    ASSERT_EQ(seen.size(), 10u);
    EXPECT_TRUE(seen[3].signal_detected);
    // Readings 0 to 4 cover the 200 ms before the unplugging. Reading 5 covers the period right
    // after it and is left unjudged; from reading 6 on, silence with no samples is required.
    for (std::size_t i = 6; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i], (core::MeterReading{-120.0f, -120.0f, false, 0})) << i;
    }
    hold.reset();
    EXPECT_TRUE(stop_mic_meter(handle->handle));
}

TEST_F(MicMeter, AFailedStartDisposesOfTheUnit) {
    // The callback is set after the unit has been created, so a failure here leaves a unit that
    // the start itself must dispose of.
    system->inject(hal::sim::Fault::fail_nth(hal::sim::Call::unit_set_input_callback, 1, hal::status::unspecified));
    const auto handle = start_mic_meter("usb.mic", 0, {});
    ASSERT_FALSE(handle);
    EXPECT_EQ(handle.error(), core::AudioError::device("set mic meter callback: OSStatus 'what'"));
    EXPECT_EQ(live_units(), 0);
}

TEST(MeterReading, LevelsOfOnePeriod) {
    EXPECT_EQ(meter_reading({}), (core::MeterReading{-120.0f, -120.0f, false, 0}));
    EXPECT_EQ(meter_reading({0, 1920, 0.0f}), (core::MeterReading{-120.0f, -120.0f, false, 1920}))
        << "digital silence is a level; only an empty period heard nothing";
    // The fields are the sum of squares, the sample count and the peak: 25 over 100 samples is a
    // mean of 0.25, whose root 0.5 is about -6.02 dB, the same as the peak.
    const auto half = meter_reading({0.25 * 100, 100, 0.5f});
    EXPECT_EQ(half.sample_count, 100u);
    EXPECT_FLOAT_EQ(half.rms_db, 20 * std::log10(0.5f));
    EXPECT_FLOAT_EQ(half.peak_db, 20 * std::log10(0.5f));
    EXPECT_TRUE(half.signal_detected);
    EXPECT_FALSE(meter_reading({1e-6, 100, 0.01f}).signal_detected);  // exactly -40 dBFS is not above it
}

}  // namespace
}  // namespace sonmerith::audio
