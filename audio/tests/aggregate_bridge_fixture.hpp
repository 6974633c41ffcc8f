#pragma once

// A simulated rig for the aggregate-device bridge: the virtual device (a loopback device with
// the virtual device's UID, returning what is played to it 2048 frames later, or the real
// plug-in published into the system), a USB output with two stereo buffers and a built-in
// output that is the default at the start. What the bridge leaves behind is the system's own
// report (leftovers()), rebuild threads are owned by the test, and the bridge health starts
// clean.

#include "aggregate/aggregate_bridge.hpp"
#include "aggregate/aggregate_bridge_rebuild.hpp"
#include "bridge/bridge_health_writers.hpp"
#include "bridge/systemwide_bridge.hpp"
#include "sim_rig.hpp"
#include "sonmerith/core/virtual_device.hpp"
#include "sonmerith/hal/hal.hpp"
#include "sonmerith/hal/sim/system.hpp"
#include "sonmerith/testing/profile_writer.hpp"
#include "sonmerith/testing/published_plugin.hpp"
#include "sonmerith/testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace sonmerith::audio::test {

// Three seconds at 48 kHz: long enough to play through a rebuild.
inline constexpr std::size_t kThreeSecondsPlayed = 3 * 48000;

using namespace std::chrono_literals;

// Diagnostic lines kept for the test, which may wait for one that another thread writes.
class AwaitedLines {
public:
    LineSink sink() {
        return [this](std::string_view line) {
            std::lock_guard lock(mutex_);
            lines_.emplace_back(line);
            arrived_.notify_all();
        };
    }
    // Records the line, then throws, as a broken log pipe might.
    LineSink throwing_sink() {
        return [this](std::string_view line) {
            sink()(line);
            throw std::runtime_error("log sink broken");
        };
    }
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    std::size_t count(std::string_view line) const {
        std::lock_guard lock(mutex_);
        return static_cast<std::size_t>(std::count(lines_.begin(), lines_.end(), line));
    }
    // Real time: the line comes from a thread the test does not step.
    bool wait_for(std::string_view line, std::chrono::milliseconds timeout = 10s) {
        std::unique_lock lock(mutex_);
        return arrived_.wait_for(lock, timeout,
                                 [&] { return std::find(lines_.begin(), lines_.end(), line) != lines_.end(); });
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<std::string> lines_;
};

// Rebuild threads as the listener starts them, joinable by the test; starting can be made to
// fail.
class OwnedRebuildThreads {
public:
    static bool start(void (*body)()) {
        std::lock_guard lock(mutex());
        ++started_count();
        if (refuse()) return false;
        threads().emplace_back(body);
        return true;
    }
    static std::size_t started() {
        std::lock_guard lock(mutex());
        return started_count();
    }
    static void refuse_starts(bool refusing) {
        std::lock_guard lock(mutex());
        refuse() = refusing;
    }
    // Call without holding the clock: a pending rebuild sleeps through it.
    static void join_all() {
        std::vector<std::thread> joining;
        {
            std::lock_guard lock(mutex());
            joining.swap(threads());
        }
        for (auto& thread : joining) thread.join();
    }
    static void reset() {
        join_all();
        std::lock_guard lock(mutex());
        started_count() = 0;
        refuse() = false;
    }

private:
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static std::vector<std::thread>& threads() {
        static std::vector<std::thread> t;
        return t;
    }
    static std::size_t& started_count() {
        static std::size_t n = 0;
        return n;
    }
    static bool& refuse() {
        static bool r = false;
        return r;
    }
};

// A channel's filter in a written profile: one tap of `gain` after `delay` samples.
struct DelayTap {
    std::uint32_t delay = 0;
    float gain = 1.0f;
};

struct DelayLevel {
    DelayTap left;
    DelayTap right;
};

inline std::vector<float> delay_taps(const DelayTap& tap, std::size_t length) {
    std::vector<float> taps(length, 0.0f);
    taps[tap.delay] = tap.gain;
    return taps;
}

// Uniform noise in ±amplitude whose first sample is +amplitude, so that its onset is plain.
inline std::vector<float> noise_with_plain_onset(std::size_t frames, std::uint32_t seed, float amplitude) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-amplitude, amplitude);
    std::vector<float> samples(frames);
    for (auto& s : samples) s = dist(rng);
    if (!samples.empty()) samples[0] = amplitude;
    return samples;
}

inline double rms(const float* samples, std::size_t count) {
    double sum = 0;
    for (std::size_t i = 0; i < count; ++i) sum += double{samples[i]} * samples[i];
    return count == 0 ? 0.0 : std::sqrt(sum / static_cast<double>(count));
}

// The first sample louder than `threshold`, or the size when there is none.
inline std::size_t onset(const std::vector<float>& samples, float threshold = 1e-3f) {
    const auto it = std::find_if(samples.begin(), samples.end(), [&](float s) { return std::abs(s) > threshold; });
    return static_cast<std::size_t>(it - samples.begin());
}

// A device that accepts the four rates a bridge may meet.
inline hal::sim::DeviceDescription rig_device(std::string uid, std::string name, std::vector<std::uint32_t> inputs,
                                              std::vector<std::uint32_t> outputs) {
    hal::sim::DeviceDescription d = sim_device(std::move(uid), std::move(name), std::move(inputs), std::move(outputs));
    d.accepted_rates = {{44100, 44100}, {48000, 48000}, {88200, 88200}, {96000, 96000}};
    return d;
}

// What plays the virtual device: a stand-in loopback device of the system, or the plug-in.
enum class VirtualSide { stand_in, plugin };

class AggregateBridgeRig : public ::testing::Test {
public:
    static constexpr std::uint32_t kLoopbackDelay = 2048;

    explicit AggregateBridgeRig(hal::sim::ClockMode clock = hal::sim::ClockMode::manual,
                                VirtualSide side = VirtualSide::stand_in)
        : system(std::make_shared<hal::sim::System>(options(clock))),
          installed(system),
          virtual_device(side == VirtualSide::plugin ? publish_plugin() : add_virtual_device()) {
        system->set_recording();
    }

    static hal::sim::SystemOptions options(hal::sim::ClockMode clock) {
        hal::sim::SystemOptions o;
        o.clock = clock;
        return o;
    }

    void SetUp() override {
        system->set_default_output_from_outside(builtin);
        system->flush_notifications();
        reset_bridge_health();
        reset_meters();
        clear_trim_ceiling();
        aggregate::REBUILD_IN_FLIGHT.store(false);
        OwnedRebuildThreads::reset();
        previous_starter = aggregate::replace_rebuild_thread_starter(OwnedRebuildThreads::start);
    }

    void TearDown() override {
        aggregate::stop_bridge();
        system->stop_test_player();
        OwnedRebuildThreads::join_all();
        aggregate::replace_rebuild_thread_starter(previous_starter);
        reset_bridge_health();
    }

    hal::ObjectId add_virtual_device() {
        auto d = rig_device(std::string(core::kVirtualDeviceUid), std::string(core::kVirtualDeviceName), {2}, {2});
        d.transport = hal::transport::virtual_device;
        d.loopback = true;
        d.loopback_delay = kLoopbackDelay;
        return system->add_device(d);
    }

    // The plug-in's device, at the rate of the rig's outputs.
    hal::ObjectId publish_plugin() {
        plugin = std::make_unique<testing::PublishedPlugIn>(system);
        const hal::ObjectId id = system->find_device(core::kVirtualDeviceUid).value_or(hal::no_object);
        EXPECT_EQ(hal::write_value(id, {hal::selector::nominal_rate}, 48000.0), hal::status::ok);
        plugin->settle();
        system->flush_notifications();
        EXPECT_EQ(system->nominal_rate(id), 48000.0);
        return id;
    }

    hal::ObjectId add_output(std::string uid, std::vector<std::uint32_t> outputs) {
        return system->add_device(rig_device(std::move(uid), "USB Audio", {}, std::move(outputs)));
    }

    // A profile whose levels are pure delays with gains; the makeup gains cancel the headroom,
    // so a corrected channel is exactly its tap.
    std::string write_profile(std::string_view name, std::vector<DelayLevel> levels, float base_headroom_db = 0.0f,
                              float bypass_attenuation_db = 0.0f, std::uint32_t rate = 48000) {
        testing::ProfileMetadataFields fields;
        fields.sample_rate = rate;
        fields.base_headroom_db = base_headroom_db;
        fields.bypass_attenuation_db = bypass_attenuation_db;
        std::vector<testing::ProfileLevelTaps> taps;
        std::array<float, 10> gains{};
        for (std::size_t k = 0; k < levels.size(); ++k) {
            taps.push_back({delay_taps(levels[k].left, 64), delay_taps(levels[k].right, 64)});
            gains[k] = base_headroom_db;
        }
        const auto path = profiles / name;
        testing::write_profile(path, testing::make_profile(std::move(fields), std::move(taps), gains));
        return path.string();
    }

    std::expected<void, core::AudioError> start(std::string_view output_uid, std::uint16_t ch_l, std::uint16_t ch_r,
                                                std::optional<std::string> profile, std::int32_t intensity = 1,
                                                bool switch_default = true) {
        return aggregate::start_bridge(output_uid, ch_l, ch_r, profile, intensity, switch_default, lines.sink());
    }

    std::shared_ptr<hal::sim::System> system;
    hal::ScopedBackend installed;
    testing::TempDir profiles{"sonmerith-aggregate"};
    AwaitedLines lines;
    aggregate::RebuildThreadStarter previous_starter = nullptr;

    hal::ObjectId builtin = system->add_device(rig_device("builtin", "Built-in Output", {}, {2}));
    hal::ObjectId usb = add_output("usb", {2, 2});
    std::unique_ptr<testing::PublishedPlugIn> plugin;
    hal::ObjectId virtual_device;
};

}  // namespace sonmerith::audio::test
