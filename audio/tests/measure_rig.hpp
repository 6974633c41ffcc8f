#pragma once

// A measurement rig on the simulated audio system: a four-output interface whose speakers on
// outputs 2 and 3 reach a two-input microphone interface through acoustic paths with known
// delays and gains, both devices starting at 44100 Hz so that the switch to 48000 Hz shows.

#include "sim_rig.hpp"
#include "sonmerith/core/wav.hpp"
#include "sonmerith/hal/hal.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <numbers>
#include <vector>

namespace sonmerith::audio::test {

inline constexpr std::uint16_t kLeftSpeaker = 2;
inline constexpr std::uint16_t kRightSpeaker = 3;
inline constexpr std::uint32_t kLeftDelay = 300;
inline constexpr std::uint32_t kRightDelay = 700;
inline constexpr float kLeftGain = 0.5f;
inline constexpr float kRightGain = 0.25f;
// The microphone delivers each cycle's input one cycle (its largest buffer) after it was heard.
inline constexpr std::uint32_t kMicFrames = 512;

// An exponential sweep from f0 to f1 Hz over `frames` frames at 48000 Hz, full scale.
inline std::vector<float> log_sweep(std::size_t frames, double f0 = 50, double f1 = 18000) {
    std::vector<float> sweep(frames);
    const double seconds = static_cast<double>(frames) / 48000.0;
    const double k = std::log(f1 / f0);
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / 48000.0;
        const double phase = 2 * std::numbers::pi * f0 * seconds / k * (std::exp(t / seconds * k) - 1);
        sweep[i] = static_cast<float>(std::sin(phase));
    }
    return sweep;
}

inline std::vector<std::uint8_t> wav_bytes(const std::vector<float>& samples) {
    return core::write_wav_f32_mono(samples, 48000);
}

// Collects what a sink receives on another thread, with the simulated time of each arrival.
template <typename T>
class Received {
public:
    void add(const T& value) {
        std::lock_guard lock(mutex_);
        items_.push_back(value);
        times_.push_back(std::chrono::nanoseconds(hal::host_time_ns()));
    }
    std::vector<T> items() const {
        std::lock_guard lock(mutex_);
        return items_;
    }
    std::vector<std::chrono::nanoseconds> times() const {
        std::lock_guard lock(mutex_);
        return times_;
    }
    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return items_.size();
    }
    void clear() {
        std::lock_guard lock(mutex_);
        items_.clear();
        times_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<T> items_;
    std::vector<std::chrono::nanoseconds> times_;
};

class MeasureRig : public SimRig {
protected:
    MeasureRig() {
        builtin_ = add(sim_device("builtin.output", "Built-in Output", {}, {2}));  // the default output
        auto speakers = sim_device("usb.speakers", "USB Speakers", {}, {4});
        speakers.nominal_rate = 44100;
        speakers_ = add(speakers);
        auto mic = sim_device("usb.mic", "USB Microphone", {2}, {});
        mic.nominal_rate = 44100;
        mic.frames = hal::sim::FramesPerCallback::fixed(kMicFrames);
        mic_ = add(mic);
        speaker_paths_[0] = system->add_acoustic_path({speakers_, kLeftSpeaker, mic_, 0, kLeftDelay, kLeftGain});
        speaker_paths_[1] = system->add_acoustic_path({speakers_, kRightSpeaker, mic_, 0, kRightDelay, kRightGain});
    }

    // The speakers no longer reach the mic: with its channels set to deliver nothing, the mic
    // then delivers no input at all.
    void remove_speaker_paths() {
        for (const auto path : speaker_paths_) system->remove_acoustic_path(path);
    }

    // Units that exist on the platform now: every id below a fresh one that still answers.
    int live_units() {
        system->clear_faults();
        hal::UnitId probe = hal::no_unit;
        EXPECT_EQ(hal::unit_create(hal::UnitKind::device_output, probe), hal::status::ok);
        int live = 0;
        for (hal::UnitId id = 1; id < probe; ++id) {
            std::uint32_t size = 0;
            const hal::PropertyAddress address{hal::unit_property::current_device};
            if (hal::unit_property_size(id, address, size) != hal::status::bad_unit) ++live;
        }
        hal::unit_dispose(probe);
        return live;
    }

    hal::ObjectId builtin_ = hal::no_object;
    hal::ObjectId speakers_ = hal::no_object;
    hal::ObjectId mic_ = hal::no_object;
    std::array<std::uint32_t, 2> speaker_paths_{};
};

}  // namespace sonmerith::audio::test
