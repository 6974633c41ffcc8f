/*
 * Exercises a device whose sound is handled by a driver object from outside the simulated system.
 * The fixture adds a plain speaker, publishes a two-in, two-out device backed by a loopback
 * driver, and tells the driver the id the device was given. Mixes handed to the driver feed both a
 * sample history and per-writer frame totals, while input reads are answered from the history. The
 * tests run IO by advancing the system's clock, stop it, and then compare the logged cycles with
 * what the driver kept.
 */
#include "sim_fixtures.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>

namespace sonmerith::hal {
namespace {

using namespace std::chrono_literals;
using testing::device;
using testing::ListenerLog;
using testing::ProcLog;

// A loopback device implemented outside the system, as the plug-in host's would be: its input
// returns what the device's own cycles mixed to its output 2048 frames earlier. It also keeps,
// per writer, how many frames each writer handed it.
class LoopbackDriver final : public sim::PublishedDevice {
public:
    Status request_nominal_rate(double rate) override {
        requested = rate;
        return status::ok;
    }
    void io_started() override { ++started; }
    void io_stopped() override { ++stopped; }
    void read_input(ObjectId, const TimeStamp& input_time, BufferList input) override {
        // Maps each input frame to the position 2048 earlier: a read at 3000 starts at history
        // index 952. Positions before zero, or not yet written, give silence.
        const auto first = static_cast<std::int64_t>(input_time.sample_time) - 2048;
        const std::uint32_t frames = input[0].frames();
        for (std::uint32_t i = 0; i < frames; ++i) {
            const auto p = first + i;
            const float s =
                (p >= 0 && p < static_cast<std::int64_t>(history.size())) ? history[static_cast<std::size_t>(p)] : 0.0f;
            input[0].data[i * 2] = s;
            input[0].data[i * 2 + 1] = s;
        }
    }
    void write_mix(ObjectId writer, const TimeStamp& output_time, ConstBufferList mix) override {
        const std::uint32_t frames = mix[0].frames();
        {
            // Counted before the own-device check below, so another writer's frames are totalled
            // even though they stay out of the history.
            std::lock_guard lock(writers_mutex);
            frames_by_writer[writer] += frames;
        }
        // Another writer's mix would overwrite the device's own samples wherever their positions
        // overlap.
        if (writer != own_id) return;
        const auto first = static_cast<std::size_t>(output_time.sample_time);
        // Grows to the end of this cycle and fills skipped positions with silence; 512 frames at
        // position 512 make it at least 1024 long.
        if (history.size() < first + frames) history.resize(first + frames, 0.0f);
        for (std::uint32_t i = 0; i < frames; ++i) history[first + i] = mix[0].data[i * 2];
    }

    std::atomic<double> requested{0};
    std::atomic<int> started{0};
    std::atomic<int> stopped{0};
    std::vector<float> history;  // left channel of the device's own mix, by device position
    ObjectId own_id = no_object;
    std::mutex writers_mutex;
    std::map<ObjectId, std::uint64_t> frames_by_writer;
};

class PublishedDevices : public testing::SimTest {
protected:
    ObjectId speakers = system->add_device(device("speakers", {}, {2}));
    std::shared_ptr<LoopbackDriver> driver = std::make_shared<LoopbackDriver>();
    // Declared after the driver because publishing needs it. The id exists once publishing
    // returns, and the driver must have it before IO starts, or it would take the device's own
    // mixes for another writer's.
    ObjectId published = [this] {
        auto d = device("virtual.device", {2}, {2});
        d.name = "Virtual Device";
        d.transport = transport::virtual_device;
        const ObjectId id = system->publish_device(d, driver);
        driver->own_id = id;
        return id;
    }();
};

TEST_F(PublishedDevices, APublishedDeviceIsListedAndAnsweredLikeAnyOther) {
    auto ids = read_array<ObjectId>(system_object, {selector::devices});
    EXPECT_EQ(ids, (std::vector<ObjectId>{speakers, published}));
    EXPECT_EQ(read_string(published, {selector::name})->bytes(), "Virtual Device");
    EXPECT_EQ(read_value<std::uint32_t>(published, {selector::transport_type}), transport::virtual_device);
    EXPECT_EQ(system->find_device("virtual.device"), published);
}

TEST_F(PublishedDevices, WhatIsPlayedToItComesBackThroughTheDriver) {
    // The player is given no device, so making this one the default output is what sends the ramp
    // to the driver.
    ASSERT_EQ(write_value(system_object, {selector::default_output}, published), status::ok);
    ProcLog reader;
    const IoProcId proc = start_logging(published, reader);
    std::vector<float> ramp(48000);
    // Starts at 1 so that a played sample is never mistaken for silence; whole numbers up to 48000
    // are exact as floats.
    for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i + 1);
    system->start_test_player({ramp, ramp});
    system->advance(200ms);
    system->stop_test_player();
    ASSERT_EQ(stop_io_proc(published, proc), status::ok);
    // The logging proc and the player both use the device, yet the driver hears one start and one
    // stop: they mark the device's IO, not its clients.
    EXPECT_EQ(driver->started, 1);
    EXPECT_EQ(driver->stopped, 1);

    std::size_t heard = 0;
    testing::for_each_input_sample(reader, [&](std::int64_t q, float sample) {
        const auto p = q - 2048;
        const float expected = (p >= 0 && p < static_cast<std::int64_t>(driver->history.size()))
                                   ? driver->history[static_cast<std::size_t>(p)]
                                   : 0.0f;
        ASSERT_EQ(sample, expected);
        if (expected != 0.0f) ++heard;
    });
    // 200 ms at 48000 Hz is 9600 frames; less the 2048 of delay, about 7500 can be non-zero, so
    // 4000 leaves room.
    EXPECT_GT(heard, 4000u);
    // The mix the driver received is the player's ramp, from the device's first cycle.
    ASSERT_GT(driver->history.size(), 1000u);
    EXPECT_EQ(driver->history[0], 1.0f);
    EXPECT_EQ(driver->history[999], 1000.0f);
}

// An aggregate that contains the device writes to it too, on its own cycle: the driver learns
// which writer each mix comes from, so that it can keep their streams apart.
TEST_F(PublishedDevices, EachWriterIsNamedWithItsMix) {
    ObjectId aggregate = no_object;
    ASSERT_EQ(create_aggregate(
                  AggregateDescription{
                      "Both", "both", "speakers", {{"speakers", false}, {"virtual.device", false}}, true, false},
                  aggregate),
              status::ok);
    ProcLog on_aggregate;
    const IoProcId aggregate_proc = start_logging(aggregate, on_aggregate);
    ProcLog on_device;
    const IoProcId device_proc = start_logging(published, on_device);
    system->advance(100ms);
    // Both procs stop before the totals are compared, so no later cycle adds frames to one side.
    ASSERT_EQ(stop_io_proc(published, device_proc), status::ok);
    ASSERT_EQ(stop_io_proc(aggregate, aggregate_proc), status::ok);

    const auto frames = [](const ProcLog& log) {
        std::uint64_t total = 0;
        for (const auto& cycle : log.entries) total += cycle.frames;
        return total;
    };
    EXPECT_GT(frames(on_device), 4000u);
    EXPECT_GT(frames(on_aggregate), 4000u);
    std::lock_guard lock(driver->writers_mutex);
    // Comparing whole maps also rules out a third writer, besides matching both totals frame for
    // frame.
    EXPECT_EQ(driver->frames_by_writer,
              (std::map<ObjectId, std::uint64_t>{{published, frames(on_device)}, {aggregate, frames(on_aggregate)}}));
}

TEST_F(PublishedDevices, RateChangesGoThroughTheDriver) {
    ListenerLog log;
    add_listener(published, {selector::nominal_rate}, ListenerLog::proc, &log);
    ASSERT_EQ(write_value(published, {selector::nominal_rate}, 44100.0), status::ok);
    EXPECT_EQ(driver->requested, 44100.0);
    // The write just forwards a request. The device keeps its old rate until the driver's side
    // reports the new one through apply_published_rate.
    EXPECT_EQ(read_value<double>(published, {selector::nominal_rate}), 48000.0);
    system->apply_published_rate(published, 44100.0);
    EXPECT_EQ(read_value<double>(published, {selector::nominal_rate}), 44100.0);
    // Rates outside the accepted set never reach the driver.
    EXPECT_EQ(write_value(published, {selector::nominal_rate}, 32000.0), status::illegal_operation);
    EXPECT_EQ(driver->requested, 44100.0);
    system->notify_published_change(published, {{selector::nominal_rate}});
    system->flush_notifications();
    // One notification comes from applying 44100 and one from the explicit notify call; the
    // request and the refused 32000 add none.
    EXPECT_EQ(log.count(), 2u);
    remove_listener(published, {selector::nominal_rate}, ListenerLog::proc, &log);
}

}  // namespace
}  // namespace sonmerith::hal
