#pragma once

// The drift bridge's test rig: a simulated audio system with the plug-in's virtual output
// device published into it, the outputs a user may choose and the devices the default output
// must never fall back to (what the bridge leaves behind is the system's own report,
// leftovers()); profiles that are a pure delay and gain; and the signal helpers that find the
// bridge's latency and compare what was played with what arrived.

#include "captured_lines.hpp"
#include "sim_rig.hpp"
#include "sonmerith/testing/published_plugin.hpp"

#include "drift/bridge_slot.hpp"
#include "drift/drift_bridge.hpp"
#include "drift/drift_diagnostics.hpp"
#include "drift/rate_rebuild.hpp"
#include "sonmerith/audio/bridge_health.hpp"
#include "sonmerith/core/virtual_device.hpp"
#include "sonmerith/hal/hal.hpp"
#include "sonmerith/hal/sim/system.hpp"
#include "sonmerith/pluginhost/host.hpp"
#include "sonmerith/pluginhost/sim_publication.hpp"
#include "sonmerith/testing/profile_writer.hpp"
#include "sonmerith/testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace sonmerith::audio::test {

// The bridge these tests look inside.
using namespace sonmerith::audio::drift;

// Allocations made inside a device callback (drift_bridge_allocation_counter.cpp).
extern std::atomic<std::uint64_t> callback_allocations;

// ---- Signals ------------------------------------------------------------------------------------

// Reproducible white noise at ±amplitude.
inline std::vector<float> noise(std::size_t frames, std::uint32_t seed, float amplitude = 0.25f) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-amplitude, amplitude);
    std::vector<float> out(frames);
    for (auto& s : out) s = dist(rng);
    return out;
}

inline double rms(std::span<const float> samples) {
    double sum = 0;
    for (const float s : samples) sum += static_cast<double>(s) * s;
    return samples.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(samples.size()));
}

// The lag (0..max_lag) at which `recorded[from + i]` best matches gain × source[from + i − lag]
// over `window` frames, by least squared difference.
inline std::size_t find_lag(std::span<const float> recorded, std::span<const float> source, float gain,
                            std::size_t from, std::size_t window, std::size_t max_lag) {
    std::size_t best = 0;
    double best_error = INFINITY;
    for (std::size_t lag = 0; lag <= max_lag && lag <= from; ++lag) {
        double error = 0;
        for (std::size_t i = 0; i < window && error < best_error; ++i) {
            const double d = recorded[from + i] - gain * source[from + i - lag];
            error += d * d;
        }
        if (error < best_error) {
            best_error = error;
            best = lag;
        }
    }
    return best;
}

// The largest |recorded[i] − gain × source[i − lag]| over [from, to).
inline double max_deviation(std::span<const float> recorded, std::span<const float> source, float gain, std::size_t lag,
                            std::size_t from, std::size_t to) {
    double worst = 0;
    for (std::size_t i = from; i < to; ++i) {
        worst = std::max(worst, std::abs(static_cast<double>(recorded[i]) - gain * source[i - lag]));
    }
    return worst;
}

// ---- Profiles -------------------------------------------------------------------------------------

// A one-level profile whose filters delay the left channel by `left_delay` frames at gain
// `left_gain` and the right one likewise. No headroom, no makeup: the engine's output is
// exactly the filters'.
inline std::filesystem::path write_delay_profile(const sonmerith::testing::TempDir& dir, std::string_view name,
                                                 std::size_t left_delay, float left_gain, std::size_t right_delay,
                                                 float right_gain, std::uint32_t sample_rate = 48000) {
    const std::size_t taps = std::max(left_delay, right_delay) + 1;
    sonmerith::testing::ProfileLevelTaps level{std::vector<float>(taps, 0.0f), std::vector<float>(taps, 0.0f)};
    level.left[left_delay] = left_gain;
    level.right[right_delay] = right_gain;
    sonmerith::testing::ProfileMetadataFields fields;
    fields.sample_rate = sample_rate;
    const auto path = dir / name;
    sonmerith::testing::write_profile(path, sonmerith::testing::make_profile(fields, {level}));
    return path;
}

// ---- The rig --------------------------------------------------------------------------------------

// True when the sink received exactly this line.
inline bool has_line(const CapturedLines& captured, std::string_view line) {
    const auto lines = captured.lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// A device of the rig: 512-frame cycles, the standard rates and 192 kHz, a million frames of
// every output recorded.
inline hal::sim::DeviceDescription rig_device(std::string uid, std::string name, std::vector<std::uint32_t> inputs,
                                              std::vector<std::uint32_t> outputs, std::uint32_t transport) {
    auto d = sim_device(std::move(uid), std::move(name), std::move(inputs), std::move(outputs));
    d.transport = transport;
    d.frames = hal::sim::FramesPerCallback::fixed(512);
    d.accepted_rates = {{44100, 44100}, {48000, 48000}, {88200, 88200}, {96000, 96000}, {192000, 192000}};
    d.record_frames = std::size_t{1} << 20;
    return d;
}

// Devices in system order: the built-in output (the default output at start), a microphone,
// a loopback device, the virtual output device of the plug-in, a conferencing tool's virtual
// device and a USB interface with four outputs.
//
// The plug-in changes its rate on the audio server's own thread, while the manual clock runs
// at full speed for a thread that sleeps alone. So the rig sets the virtual device's rate
// before a start, and steps time with the plug-in settled in between while a rate rebuild
// runs: a wait for the device to report a new rate must not run out in no real time at all.
class DriftBridgeRig : public ::testing::Test {
protected:
    explicit DriftBridgeRig(hal::sim::ClockMode clock = hal::sim::ClockMode::manual)
        : system(std::make_shared<hal::sim::System>(hal::sim::SystemOptions{clock, std::nullopt, {}})),
          installed(system) {
        system->set_recording();
        builtin = system->add_device(rig_device("builtin.out", "Built-in Output", {}, {2}, hal::transport::built_in));
        microphone =
            system->add_device(rig_device("builtin.mic", "Built-in Microphone", {1}, {}, hal::transport::built_in));
        // Refused as a fallback by its name alone.
        loopback = system->add_device(rig_device("loopback.2ch", "BlackHole 2ch", {2}, {2}, hal::transport::usb));
        plugin = std::make_unique<testing::PublishedPlugIn>(system);
        virtual_device = system->find_device(core::kVirtualDeviceUid).value_or(hal::no_object);
        // Refused as a fallback by its transport alone.
        meeting =
            system->add_device(rig_device("meeting.audio", "Meeting Audio", {2}, {2}, hal::transport::virtual_device));
        usb = system->add_device(rig_device("usb", "USB Audio", {2}, {4}, hal::transport::usb));
        system->set_default_output_from_outside(builtin);
        system->flush_notifications();
        reset_bridge_health();
    }

    void TearDown() override {
        drift::stop_bridge();
        wait_for_rate_rebuilds();
        system->stop_test_player();
        system->flush_notifications();
        reset_bridge_health();
    }

    // Sets the virtual device's rate through the plug-in and waits until it reports it.
    void set_virtual_rate(double rate) {
        ASSERT_EQ(hal::write_value(virtual_device, {hal::selector::nominal_rate}, rate), hal::status::ok);
        plugin->settle();
        system->flush_notifications();
        ASSERT_EQ(system->nominal_rate(virtual_device), rate);
    }

    // Starts the bridge on `output` (the virtual device set to the output's rate beforehand).
    std::expected<void, core::AudioError> start(const std::optional<std::string>& profile, std::uint16_t left = 0,
                                                std::uint16_t right = 1, std::string_view output = "usb") {
        if (const auto id = system->find_device(output)) {
            if (const auto standard = matched_standard_rate(system->nominal_rate(*id))) set_virtual_rate(*standard);
        }
        return drift::start_bridge(output, left, right, profile, 5, true, lines.sink());
    }

    // Runs `fn` on the running bridge under the slot.
    template <typename Fn>
    auto with_bridge(Fn fn) {
        auto slot = drift_bridge_slot().lock_anyway();
        EXPECT_TRUE(*slot != nullptr);
        return fn(**slot);
    }
    bool bridge_running() { return *drift_bridge_slot().lock_anyway() != nullptr; }

    // Moves simulated time in steps of 5 ms with the plug-in settled after each. The caller
    // holds the clock, so that the bridge's threads wake in step.
    void step(std::chrono::nanoseconds duration) {
        for (std::chrono::nanoseconds done{0}; done < duration; done += std::chrono::milliseconds(5)) {
            system->advance(std::chrono::milliseconds(5));
            plugin->settle();
        }
    }

    // Moves time while a rebuild thread sleeps on the clock, and only then, until no rebuild
    // thread runs: a thread busy in real time (or not yet scheduled) never sees simulated time
    // run away from it. The caller holds the clock.
    void follow_rebuilds() {
        while (rate_rebuild_threads().running > 0) {
            if (system->await_sleepers(1, std::chrono::milliseconds(1))) step(std::chrono::milliseconds(5));
        }
    }

    // A rate change made by someone else, followed until the rebuild thread it starts is done.
    void change_output_rate(double rate) {
        {
            auto hold = system->hold_clock();
            system->change_rate_from_outside(usb, rate);
            system->flush_notifications();
            follow_rebuilds();
        }
        system->flush_notifications();
    }

    std::shared_ptr<hal::sim::System> system;
    hal::ScopedBackend installed;
    std::unique_ptr<testing::PublishedPlugIn> plugin;
    CapturedLines lines;
    sonmerith::testing::TempDir dir{"sonmerith-bridge"};
    hal::ObjectId builtin = 0, microphone = 0, loopback = 0, virtual_device = 0, meeting = 0, usb = 0;
};

}  // namespace sonmerith::audio::test
