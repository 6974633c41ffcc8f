#pragma once

// The drift bridge's test rig: a simulated audio system with the plug-in's virtual output
// device published into it, the outputs a user may choose and the devices the default output must never fall back to; a
// backend in front of it that keeps count of IO procs and listeners and marks every device
// callback for the allocation counter; profiles that are a pure delay and gain; and the signal
// helpers that find the bridge's latency and compare what was played with what arrived.

#include "captured_lines.hpp"
#include "sim_rig.hpp"

#include "sonmerith/audio/bridge_health.hpp"
#include "sonmerith/audio/bridge_slot.hpp"
#include "sonmerith/audio/drift_bridge.hpp"
#include "sonmerith/audio/drift_diagnostics.hpp"
#include "sonmerith/audio/rate_rebuild.hpp"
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
#include <stdexcept>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace sonmerith::audio::test {

// Set while a device callback runs on this thread (drift_bridge_allocation_counter.cpp).
extern thread_local bool inside_device_callback;
// Allocations made while it was set.
extern std::atomic<std::uint64_t> callback_allocations;

// Forwards every call to the simulated system. On the way it counts the IO procs that exist
// and run and the listeners that are registered, and wraps each IO proc so that its calls are
// marked for the allocation counter.
class TracingBackend final : public hal::Backend {
public:
    explicit TracingBackend(std::shared_ptr<hal::sim::System> system) : system_(std::move(system)) {}

    std::size_t io_procs() const {
        std::lock_guard lock(mutex_);
        return procs_.size();
    }
    std::size_t running_io_procs() const {
        std::lock_guard lock(mutex_);
        return static_cast<std::size_t>(
            std::count_if(procs_.begin(), procs_.end(), [](const auto& p) { return p.second.running; }));
    }
    std::size_t listeners() const {
        std::lock_guard lock(mutex_);
        return listeners_;
    }

    bool has_property(hal::ObjectId o, const hal::PropertyAddress& a) override { return system_->has_property(o, a); }
    hal::Status is_property_settable(hal::ObjectId o, const hal::PropertyAddress& a, bool& s) override {
        return system_->is_property_settable(o, a, s);
    }
    hal::Status property_size(hal::ObjectId o, const hal::PropertyAddress& a, std::uint32_t& s) override {
        return system_->property_size(o, a, s);
    }
    hal::Status read_property(hal::ObjectId o, const hal::PropertyAddress& a, std::uint32_t& s, void* d) override {
        return system_->read_property(o, a, s, d);
    }
    hal::Status write_property(hal::ObjectId o, const hal::PropertyAddress& a, std::uint32_t s,
                               const void* d) override {
        return system_->write_property(o, a, s, d);
    }
    hal::Status add_listener(hal::ObjectId o, const hal::PropertyAddress& a, hal::ListenerProc p, void* c) override {
        const hal::Status status = system_->add_listener(o, a, p, c);
        if (status == hal::status::ok) {
            std::lock_guard lock(mutex_);
            ++listeners_;
        }
        return status;
    }
    hal::Status remove_listener(hal::ObjectId o, const hal::PropertyAddress& a, hal::ListenerProc p,
                                void* c) override {
        const hal::Status status = system_->remove_listener(o, a, p, c);
        if (status == hal::status::ok) {
            std::lock_guard lock(mutex_);
            --listeners_;
        }
        return status;
    }
    hal::Status create_io_proc(hal::ObjectId device, hal::IoProc proc, void* client, hal::IoProcId& id) override {
        auto wrapped = std::make_unique<Wrapped>(Wrapped{proc, client});
        const hal::Status status = system_->create_io_proc(device, trampoline, wrapped.get(), id);
        if (status == hal::status::ok && id != hal::no_io_proc) {
            std::lock_guard lock(mutex_);
            procs_[id] = Proc{std::move(wrapped), false};
        }
        return status;
    }
    hal::Status destroy_io_proc(hal::ObjectId device, hal::IoProcId id) override {
        const hal::Status status = system_->destroy_io_proc(device, id);
        if (status == hal::status::ok) {
            std::lock_guard lock(mutex_);
            procs_.erase(id);
        }
        return status;
    }
    hal::Status start_io_proc(hal::ObjectId device, hal::IoProcId id) override {
        const hal::Status status = system_->start_io_proc(device, id);
        if (status == hal::status::ok) set_running(id, true);
        return status;
    }
    hal::Status stop_io_proc(hal::ObjectId device, hal::IoProcId id) override {
        const hal::Status status = system_->stop_io_proc(device, id);
        if (status == hal::status::ok) set_running(id, false);
        return status;
    }
    hal::Status create_aggregate(const hal::AggregateDescription& d, hal::ObjectId& id) override {
        return system_->create_aggregate(d, id);
    }
    hal::Status destroy_aggregate(hal::ObjectId id) override { return system_->destroy_aggregate(id); }
    hal::Status unit_create(hal::UnitKind k, hal::UnitId& id) override { return system_->unit_create(k, id); }
    hal::Status unit_dispose(hal::UnitId u) override { return system_->unit_dispose(u); }
    hal::Status unit_property_size(hal::UnitId u, const hal::PropertyAddress& a, std::uint32_t& s) override {
        return system_->unit_property_size(u, a, s);
    }
    hal::Status unit_read_property(hal::UnitId u, const hal::PropertyAddress& a, std::uint32_t& s,
                                   void* d) override {
        return system_->unit_read_property(u, a, s, d);
    }
    hal::Status unit_write_property(hal::UnitId u, const hal::PropertyAddress& a, std::uint32_t s,
                                    const void* d) override {
        return system_->unit_write_property(u, a, s, d);
    }
    hal::Status unit_set_input_callback(hal::UnitId u, hal::RenderProc p, void* c) override {
        return system_->unit_set_input_callback(u, p, c);
    }
    hal::Status unit_set_render_callback(hal::UnitId u, hal::RenderProc p, void* c) override {
        return system_->unit_set_render_callback(u, p, c);
    }
    hal::Status unit_initialize(hal::UnitId u) override { return system_->unit_initialize(u); }
    hal::Status unit_uninitialize(hal::UnitId u) override { return system_->unit_uninitialize(u); }
    hal::Status unit_start(hal::UnitId u) override { return system_->unit_start(u); }
    hal::Status unit_stop(hal::UnitId u) override { return system_->unit_stop(u); }
    hal::Status unit_render(hal::UnitId u, std::uint32_t& f, const hal::TimeStamp& t, std::uint32_t b,
                            std::uint32_t n, hal::BufferList l) override {
        return system_->unit_render(u, f, t, b, n, l);
    }
    hal::TimeSource& time() override { return system_->time(); }

private:
    struct Wrapped {
        hal::IoProc proc;
        void* client;
    };
    struct Proc {
        std::unique_ptr<Wrapped> wrapped;
        bool running = false;
    };

    static hal::Status trampoline(hal::ObjectId device, const hal::TimeStamp& now, hal::ConstBufferList input,
                                  const hal::TimeStamp& input_time, hal::BufferList output,
                                  const hal::TimeStamp& output_time, void* client) {
        const auto* w = static_cast<const Wrapped*>(client);
        inside_device_callback = true;
        const hal::Status status = w->proc(device, now, input, input_time, output, output_time, w->client);
        inside_device_callback = false;
        return status;
    }

    void set_running(hal::IoProcId id, bool running) {
        std::lock_guard lock(mutex_);
        if (auto it = procs_.find(id); it != procs_.end()) it->second.running = running;
    }

    std::shared_ptr<hal::sim::System> system_;
    mutable std::mutex mutex_;
    std::map<hal::IoProcId, Proc> procs_;
    std::size_t listeners_ = 0;
};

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
inline double max_deviation(std::span<const float> recorded, std::span<const float> source, float gain,
                            std::size_t lag, std::size_t from, std::size_t to) {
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

// The plug-in "SonmerithAudio", loaded by the stand-in audio server on the system's clock and
// published into the system as "Sonmerith Audio". Each load works on a fresh copy of the
// module: the plug-in keeps its state in the module, and a module stays loaded for the life of
// the process.
class PublishedPlugIn {
public:
    explicit PublishedPlugIn(const std::shared_ptr<hal::sim::System>& system) : clock_(system->time()) {
        const std::filesystem::path built(SONMERITH_AUDIO_MODULE);
        const auto bundle = built.parent_path().parent_path().parent_path();
        std::filesystem::copy(bundle, dir_ / "SonmerithAudio.driver", std::filesystem::copy_options::recursive);
        auto host = pluginhost::Host::load(dir_ / "SonmerithAudio.driver" / "Contents" / "Linux" / built.filename(),
                                           "SonmerithAudio_Create", clock_, storage_);
        if (!host) throw std::runtime_error(host.error());
        host_ = std::move(*host);
        auto publication = pluginhost::SimPublication::publish(*host_, system);
        if (!publication) throw std::runtime_error(publication.error());
        publication_ = std::move(*publication);
    }
    ~PublishedPlugIn() {
        publication_.reset();
        host_.reset();
    }
    PublishedPlugIn(const PublishedPlugIn&) = delete;
    PublishedPlugIn& operator=(const PublishedPlugIn&) = delete;

    // Returns once the plug-in's deferred work and configuration changes are done.
    void settle() { host_->wait_until_idle(); }

private:
    sonmerith::testing::TempDir dir_{"sonmerith-plugin"};
    pluginhost::TimeSourceClock clock_;
    pluginhost::PlugInStorage storage_;
    std::unique_ptr<pluginhost::Host> host_;
    std::unique_ptr<pluginhost::SimPublication> publication_;
};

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
          backend(std::make_shared<TracingBackend>(system)),
          installed(backend) {
        builtin = system->add_device(rig_device("builtin.out", "Built-in Output", {}, {2}, hal::transport::built_in));
        microphone = system->add_device(rig_device("builtin.mic", "Built-in Microphone", {1}, {}, hal::transport::built_in));
        // Refused as a fallback by its name alone.
        loopback = system->add_device(rig_device("loopback.2ch", "BlackHole 2ch", {2}, {2}, hal::transport::usb));
        plugin = std::make_unique<PublishedPlugIn>(system);
        virtual_device = system->find_device(core::kVirtualDeviceUid).value_or(hal::no_object);
        // Refused as a fallback by its transport alone.
        meeting = system->add_device(rig_device("meeting.audio", "Meeting Audio", {2}, {2}, hal::transport::virtual_device));
        usb = system->add_device(rig_device("usb", "USB Audio", {2}, {4}, hal::transport::usb));
        system->set_default_output_from_outside(builtin);
        system->flush_notifications();
        reset_bridge_health();
    }

    void TearDown() override {
        stop_systemwide_drift();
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
        return start_systemwide_drift(output, left, right, profile, 5, true, lines.sink());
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
    std::shared_ptr<TracingBackend> backend;
    hal::ScopedBackend installed;
    std::unique_ptr<PublishedPlugIn> plugin;
    CapturedLines lines;
    sonmerith::testing::TempDir dir{"sonmerith-bridge"};
    hal::ObjectId builtin = 0, microphone = 0, loopback = 0, virtual_device = 0, meeting = 0, usb = 0;
};

}  // namespace sonmerith::audio::test
