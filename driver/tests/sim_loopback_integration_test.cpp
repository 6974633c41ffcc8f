// "Sonmerith Audio" in the simulated audio system: found by its UID like any other device,
// looping back what a device IO proc plays, and changing its rate through the plug-in when the
// system's nominal rate is written.

#include "plugin_fixture.hpp"

#include "sonmerith/core/virtual_device.hpp"
#include "sonmerith/hal/hal.hpp"
#include "sonmerith/hal/sim/system.hpp"
#include "sonmerith/pluginhost/sim_publication.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>
#include <vector>

namespace sonmerith::driver_test {
namespace {

using namespace std::chrono_literals;
using core::kVirtualDeviceName;
using core::kVirtualDeviceUid;

constexpr splug_object_id kPlugInDevice = 3;

// The plug-in loaded by the host on the simulated system's clock and published into it.
class PublishedPlugIn {
public:
    PublishedPlugIn() {
        system_->set_recording();
        const auto module = copy_bundle(dir_.path(), Module::Deliverable);
        auto loaded = pluginhost::Host::load(module, "SonmerithAudio_Create", clock_, storage_);
        if (!loaded) throw std::runtime_error(loaded.error());
        host_ = std::move(*loaded);
        auto published = pluginhost::SimPublication::publish(*host_, system_);
        if (!published) throw std::runtime_error(published.error());
        publication_ = std::move(*published);
    }
    ~PublishedPlugIn() {
        publication_.reset();
        host_.reset();
    }

    hal::sim::System& system() { return *system_; }
    pluginhost::Host& host() { return *host_; }

private:
    testing::TempDir dir_{"sonmerith-audio-sim"};
    std::shared_ptr<hal::sim::System> system_ = std::make_shared<hal::sim::System>();
    hal::ScopedBackend backend_{system_};
    pluginhost::TimeSourceClock clock_{system_->time()};
    pluginhost::PlugInStorage storage_;
    std::unique_ptr<pluginhost::Host> host_;
    std::unique_ptr<pluginhost::SimPublication> publication_;
};

// A client that plays a known signal and records what comes in.
struct PlayAndRecord {
    std::vector<float> played;  // interleaved stereo
    std::vector<float> recorded;
    std::uint64_t frame = 0;

    // Room for `frames` frames each way, so that the IO proc does not allocate.
    explicit PlayAndRecord(std::size_t frames) {
        played.reserve(2 * frames);
        recorded.reserve(2 * frames);
    }

    static float left(std::uint64_t f) {
        return static_cast<float>(0.5 * std::sin(0.013 * static_cast<double>(f))) + static_cast<float>(f % 11) * 1e-4f;
    }
    static float right(std::uint64_t f) { return -0.5f * left(f + 5); }

    static hal::Status proc(hal::ObjectId, const hal::TimeStamp&, hal::ConstBufferList input, const hal::TimeStamp&,
                            hal::BufferList output, const hal::TimeStamp&, void* client) {
        auto* self = static_cast<PlayAndRecord*>(client);
        if (!input.empty()) {
            const hal::AudioBuffer& in = input.front();
            self->recorded.insert(self->recorded.end(), in.data, in.data + std::size_t{in.frames()} * in.channels);
        }
        if (!output.empty()) {
            hal::AudioBuffer& out = output.front();
            for (std::uint32_t i = 0; i < out.frames(); ++i, ++self->frame) {
                out.data[2 * i] = left(self->frame);
                out.data[2 * i + 1] = right(self->frame);
                self->played.push_back(out.data[2 * i]);
                self->played.push_back(out.data[2 * i + 1]);
            }
        }
        return hal::status::ok;
    }
};

struct RateListener {
    std::mutex mutex;
    std::vector<double> rates_seen;

    static hal::Status proc(hal::ObjectId object, std::span<const hal::PropertyAddress> addresses, void* client) {
        auto* self = static_cast<RateListener*>(client);
        for (const auto& a : addresses) {
            if (a.selector != hal::selector::nominal_rate) continue;
            const auto rate = hal::read_value<double>(object, {hal::selector::nominal_rate});
            std::lock_guard lock(self->mutex);
            self->rates_seen.push_back(rate.value_or(-1.0));
        }
        return hal::status::ok;
    }
};

hal::ObjectId find_virtual_device(hal::sim::System& system) {
    const auto id = system.find_device(kVirtualDeviceUid);
    EXPECT_TRUE(id.has_value());
    return id.value_or(hal::no_object);
}

// A client's IO proc running on the device until stop() or the end of the scope.
class RunningClient {
public:
    RunningClient(hal::ObjectId device, PlayAndRecord& client) : device_(device) {
        EXPECT_EQ(hal::create_io_proc(device, &PlayAndRecord::proc, &client, proc_), hal::status::ok);
        EXPECT_EQ(hal::start_io_proc(device, proc_), hal::status::ok);
    }
    ~RunningClient() { stop(); }
    RunningClient(const RunningClient&) = delete;
    RunningClient& operator=(const RunningClient&) = delete;

    void stop() {
        if (proc_ == hal::no_io_proc) return;
        EXPECT_EQ(hal::stop_io_proc(device_, proc_), hal::status::ok);
        EXPECT_EQ(hal::destroy_io_proc(device_, proc_), hal::status::ok);
        proc_ = hal::no_io_proc;
    }

private:
    hal::ObjectId device_;
    hal::IoProcId proc_ = hal::no_io_proc;
};

// Runs `client` on the device for `duration` of simulated time.
void run_client(hal::ObjectId device, PlayAndRecord& client, hal::sim::System& system,
                std::chrono::nanoseconds duration) {
    RunningClient running(device, client);
    system.advance(duration);
}

// What came back must be what was played, bit for bit, at least 2048 frames later.
void expect_loopback(const PlayAndRecord& client) {
    std::size_t delay = client.recorded.size() / 2;
    for (std::size_t i = 0; i < client.recorded.size(); ++i) {
        if (client.recorded[i] != 0.0f) {
            delay = i / 2;
            break;
        }
    }
    EXPECT_GE(delay, 2048U);
    ASSERT_LT(delay + 4096, client.recorded.size() / 2) << "enough came back to compare";
    const std::vector<float> came_back(client.recorded.begin() + static_cast<std::ptrdiff_t>(2 * delay),
                                       client.recorded.end());
    ASSERT_LE(came_back.size(), client.played.size());
    const std::vector<float> sent(client.played.begin(),
                                  client.played.begin() + static_cast<std::ptrdiff_t>(came_back.size()));
    EXPECT_EQ(came_back, sent);
}

TEST(SimLoopbackIntegration, TheAudioLayerFindsTheDeviceByItsUID) {
    PublishedPlugIn plugin;
    const hal::ObjectId device = find_virtual_device(plugin.system());
    const auto devices = hal::read_array<hal::ObjectId>(hal::system_object, {hal::selector::devices});
    ASSERT_TRUE(devices);
    EXPECT_NE(std::find(devices->begin(), devices->end(), device), devices->end());

    const auto uid = hal::read_string(device, {hal::selector::uid});
    const auto name = hal::read_string(device, {hal::selector::name});
    ASSERT_TRUE(uid && name);
    EXPECT_STREQ(uid->direct_utf8(), kVirtualDeviceUid);
    EXPECT_STREQ(name->direct_utf8(), kVirtualDeviceName);
    EXPECT_EQ(hal::read_channel_count(device, hal::scope::input), 2U);
    EXPECT_EQ(hal::read_channel_count(device, hal::scope::output), 2U);
    EXPECT_EQ(hal::read_value<double>(device, {hal::selector::nominal_rate}), 44100.0);
    EXPECT_EQ(hal::read_value<std::uint32_t>(device, {hal::selector::transport_type}), hal::transport::virtual_device);
    const auto rates = hal::read_array<hal::RateRange>(device, {hal::selector::available_rates});
    EXPECT_EQ(rates, (std::vector<hal::RateRange>{{44100, 44100}, {48000, 48000}, {88200, 88200}, {96000, 96000}}));
}

TEST(SimLoopbackIntegration, ASignalPlayedToTheDeviceComesBackOnItsInputBitExact) {
    PublishedPlugIn plugin;
    const hal::ObjectId device = find_virtual_device(plugin.system());
    PlayAndRecord client(44100 * 3);
    const std::uint64_t started = hal::host_time_ns();
    run_client(device, client, plugin.system(), 2s);
    expect_loopback(client);

    // The device's clock: one zero time stamp per 16384 frames since IO started, at the host
    // time of that many frames at 44.1 kHz.
    double sample_time = 0;
    std::uint64_t host_time = 0;
    std::uint64_t seed = 0;
    auto& host = plugin.host();
    ASSERT_EQ(host.calls().get_zero_time_stamp(host.driver(), kPlugInDevice, 0, &sample_time, &host_time, &seed),
              SPLUG_OK);
    const double periods = std::floor(2.0 * 44100.0 / 16384.0);
    EXPECT_EQ(sample_time, periods * 16384.0);
    EXPECT_NEAR(static_cast<double>(host_time - started), periods * 16384.0 / 44100.0 * 1e9, 1.0);
    EXPECT_EQ(seed, 1U);
    EXPECT_EQ(host.read<std::uint32_t>(kPlugInDevice, pluginhost::global_address(four_cc("goin"))), 0U)
        << "the plug-in's IO stopped with the last client";
}

// An IO proc that records the first input buffer and plays nothing.
struct Recorder {
    std::vector<float> recorded;
    explicit Recorder(std::size_t samples) { recorded.reserve(samples); }

    static hal::Status proc(hal::ObjectId, const hal::TimeStamp&, hal::ConstBufferList input, const hal::TimeStamp&,
                            hal::BufferList, const hal::TimeStamp&, void* client) {
        auto* self = static_cast<Recorder*>(client);
        if (!input.empty()) {
            const hal::AudioBuffer& in = input.front();
            self->recorded.insert(self->recorded.end(), in.data, in.data + std::size_t{in.frames()} * in.channels);
        }
        return hal::status::ok;
    }
};

// A player on the device and an aggregate over it both run the plug-in, each on its own cycle:
// both write (the plug-in sums them) and both read the device's input (each the same frames).
// The player is heard whole on the device's own input and on the aggregate's, also after the
// aggregate stops.
TEST(SimLoopbackIntegration, APlayerIsHeardWholeWhileAnAggregateOverTheDeviceRuns) {
    PublishedPlugIn plugin;
    auto& system = plugin.system();
    const hal::ObjectId device = find_virtual_device(system);
    hal::sim::DeviceDescription speakers;
    speakers.uid = "speakers";
    speakers.name = "Speakers";
    speakers.output_buffers = {2};
    speakers.nominal_rate = 44100;
    speakers.frames = hal::sim::FramesPerCallback::fixed(512);
    system.add_device(speakers);
    hal::ObjectId aggregate = hal::no_object;
    ASSERT_EQ(
        hal::create_aggregate(
            {"Over", "over", "speakers", {{"speakers", false}, {kVirtualDeviceUid, false}}, true, false}, aggregate),
        hal::status::ok);

    PlayAndRecord player(44100 * 3);
    Recorder listener(2 * 44100 * 3);
    hal::IoProcId listening = hal::no_io_proc;
    ASSERT_EQ(hal::create_io_proc(aggregate, &Recorder::proc, &listener, listening), hal::status::ok);
    ASSERT_EQ(hal::start_io_proc(aggregate, listening), hal::status::ok);
    {
        RunningClient playing(device, player);
        system.advance(1s);
        ASSERT_EQ(hal::stop_io_proc(aggregate, listening), hal::status::ok);
        system.advance(1s);
    }
    EXPECT_EQ(hal::destroy_io_proc(aggregate, listening), hal::status::ok);
    EXPECT_EQ(hal::destroy_aggregate(aggregate), hal::status::ok);

    // The player's own device heard it whole, through the second when the aggregate ran and
    // after it stopped; so did the aggregate while it ran.
    expect_loopback(player);
    PlayAndRecord heard_by_aggregate(0);
    heard_by_aggregate.played = player.played;
    heard_by_aggregate.recorded = listener.recorded;
    expect_loopback(heard_by_aggregate);
}

TEST(SimLoopbackIntegration, ANominalRateWrittenThroughTheSystemIsThePlugInsOwnChange) {
    PublishedPlugIn plugin;
    auto& system = plugin.system();
    auto& host = plugin.host();
    const hal::ObjectId device = find_virtual_device(system);
    RateListener listener;
    ASSERT_EQ(hal::add_listener(device, {hal::selector::nominal_rate}, &RateListener::proc, &listener),
              hal::status::ok);

    EXPECT_EQ(hal::write_value(device, {hal::selector::nominal_rate}, 32000.0), hal::status::illegal_operation);
    ASSERT_EQ(hal::write_value(device, {hal::selector::nominal_rate}, 48000.0), hal::status::ok);
    host.wait_until_idle();
    system.flush_notifications();

    const auto changes = host.configuration_changes();
    ASSERT_EQ(changes.size(), 1U) << "the plug-in asked the host, which performed the change";
    EXPECT_EQ(changes[0].action, 48000U);
    EXPECT_EQ(changes[0].result, SPLUG_OK);
    EXPECT_EQ(host.read<double>(kPlugInDevice, pluginhost::global_address(four_cc("nsrt"))), 48000.0);
    EXPECT_EQ(hal::read_value<double>(device, {hal::selector::nominal_rate}), 48000.0);
    {
        std::lock_guard lock(listener.mutex);
        EXPECT_EQ(listener.rates_seen, std::vector<double>{48000.0});
    }

    // The same rate again asks for nothing; the loopback carries on at the new rate.
    ASSERT_EQ(hal::write_value(device, {hal::selector::nominal_rate}, 48000.0), hal::status::ok);
    host.wait_until_idle();
    EXPECT_EQ(host.configuration_changes().size(), 1U);
    PlayAndRecord client(48000 * 2);
    run_client(device, client, system, 1s);
    expect_loopback(client);
    EXPECT_EQ(hal::remove_listener(device, {hal::selector::nominal_rate}, &RateListener::proc, &listener),
              hal::status::ok);
}

TEST(SimLoopbackIntegration, ARateChangeWhileTheDeviceRunsRestartsItsIO) {
    PublishedPlugIn plugin;
    auto& system = plugin.system();
    auto& host = plugin.host();
    const hal::ObjectId device = find_virtual_device(system);
    PlayAndRecord client(96000 * 2);
    RunningClient running(device, client);
    system.advance(500ms);
    ASSERT_EQ(hal::write_value(device, {hal::selector::nominal_rate}, 96000.0), hal::status::ok);
    host.wait_until_idle();
    const std::size_t heard_before = client.recorded.size();
    system.advance(500ms);
    EXPECT_EQ(host.read<std::uint32_t>(kPlugInDevice, pluginhost::global_address(four_cc("goin"))), 1U);
    EXPECT_EQ(hal::read_value<double>(device, {hal::selector::nominal_rate}), 96000.0);
    // Sound flows again after the change: the restarted loopback delivers the signal anew.
    const bool heard_after = std::any_of(client.recorded.begin() + static_cast<std::ptrdiff_t>(heard_before),
                                         client.recorded.end(), [](float s) { return s != 0.0f; });
    EXPECT_TRUE(heard_after);
}

// The system's IO cycles run on one thread while the host performs rate changes on its own.
TEST(SimLoopbackConcurrency, RateChangesWhileAnotherThreadRunsTheIOCycles) {
    PublishedPlugIn plugin;
    auto& system = plugin.system();
    auto& host = plugin.host();
    const hal::ObjectId device = find_virtual_device(system);
    PlayAndRecord client(96000 * 3);
    RunningClient running(device, client);

    std::thread io([&] {
        for (int step = 0; step < 100; ++step) system.advance(10ms);
    });
    for (const double rate : {48000.0, 96000.0, 44100.0, 88200.0}) {
        EXPECT_EQ(hal::write_value(device, {hal::selector::nominal_rate}, rate), hal::status::ok);
        host.wait_until_idle();
    }
    io.join();
    system.advance(200ms);
    running.stop();

    EXPECT_EQ(host.configuration_changes().size(), 4U);
    EXPECT_EQ(hal::read_value<double>(device, {hal::selector::nominal_rate}), 88200.0);
    EXPECT_TRUE(std::any_of(client.recorded.begin(), client.recorded.end(), [](float s) { return s != 0.0f; }));
}

}  // namespace
}  // namespace sonmerith::driver_test
