/*
 * Builds aggregate devices from two simulated ones and checks how channels, clock, rate and
 * lifetime pass between the whole and its parts. The fixture adds both devices before each test; a
 * typical test then creates an aggregate, attaches an IO proc, advances simulated time and reads
 * back what the proc saw or the devices recorded. Procs reach their state through the client
 * pointer, so that state has to outlive the running proc. Destroying the aggregate also ends its
 * procs, and several tests rely on that instead of stopping them first.
 */
#include "sim_fixtures.hpp"

#include <gtest/gtest.h>

namespace sonmerith::hal {
namespace {

using namespace std::chrono_literals;
using testing::device;

// The two devices differ in channel layout, input level and clock error, so a wrong buffer order
// or a wrong clock source shows up in the numbers. The loop device has 2 inputs and 2 outputs; the
// other has 1 input and 4 outputs split over two buffers.
class Aggregates : public testing::SimTest {
protected:
    ObjectId loop = add("loop", {2}, {2}, 0.3f, -1000);
    ObjectId out = add("out", {1}, {2, 2}, 0.6f, 1000);

    ObjectId add(std::string uid, std::vector<std::uint32_t> in, std::vector<std::uint32_t> outs, float level,
                 double ppm) {
        auto d = device(std::move(uid), std::move(in), std::move(outs));
        // A constant level on every input channel marks which device a buffer came from: 0.3 is
        // loop, 0.6 is out.
        d.inputs.assign(d.input_channels(), sim::Generator::constant(level));
        d.clock_ppm = ppm;
        return system->add_device(d);
    }

    // The main device, out, is deliberately not the first in the list, so tests can tell list
    // order, which sets the buffer layout, from the main role, which sets clock and rate.
    AggregateDescription description(bool is_private = true) {
        return AggregateDescription{"Both", "both", "out", {{"loop", true}, {"out", false}}, is_private, false};
    }
};

// Writes 0.5 to aggregate output channel `channel` and remembers the buffer shapes.
struct Shapes {
    // Counted across all output buffers of the aggregate, not within one buffer.
    std::uint32_t channel = 0;
    std::vector<std::uint32_t> inputs, outputs;
    std::vector<float> first_input_samples;
    std::uint64_t frames = 0;
    static Status proc(ObjectId, const TimeStamp&, ConstBufferList input, const TimeStamp&, BufferList output,
                       const TimeStamp&, void* client) {
        auto* s = static_cast<Shapes*>(client);
        // The shapes are rebuilt in every cycle, so after a run they describe the last one, while
        // frames keeps adding up.
        s->inputs.clear();
        s->outputs.clear();
        s->first_input_samples.clear();
        for (const auto& b : input) {
            s->inputs.push_back(b.channels);
            s->first_input_samples.push_back(b.data[0]);
        }
        std::uint32_t first = 0;
        for (auto& b : output) {
            s->outputs.push_back(b.channels);
            // first is the aggregate channel at which this buffer starts. With channel 3 and
            // buffers of 2, 2 and 2 channels, the second buffer starts at 2, so the write goes to
            // its channel 1, at index i * 2 + 1 of the interleaved samples.
            if (s->channel >= first && s->channel < first + b.channels) {
                for (std::uint32_t i = 0; i < b.frames(); ++i) {
                    b.data[i * b.channels + (s->channel - first)] = 0.5f;
                }
            }
            first += b.channels;
        }
        // The first output buffer stands for the whole cycle, so this proc needs a device with at
        // least one output buffer.
        s->frames += output[0].frames();
        return status::ok;
    }
};

TEST_F(Aggregates, BuffersComeInSubDeviceOrderAndReachTheSubDevices) {
    ObjectId aggregate = no_object;
    ASSERT_EQ(create_aggregate(description(), aggregate), status::ok);
    // The channels of both sub-devices add up: 2 + 4 outputs, and 2 + 1 inputs below.
    EXPECT_EQ(read_channel_count(aggregate, scope::output), 6u);
    EXPECT_EQ(read_channel_count(aggregate, scope::input), 3u);
    EXPECT_EQ(read_value<std::uint32_t>(aggregate, {selector::transport_type}), transport::aggregate);
    Shapes shapes;
    shapes.channel = 3;  // channel 1 of the output device
    IoProcId proc = 0;
    ASSERT_EQ(create_io_proc(aggregate, Shapes::proc, &shapes, proc), status::ok);
    ASSERT_EQ(start_io_proc(aggregate, proc), status::ok);
    system->advance(100ms);
    ASSERT_EQ(stop_io_proc(aggregate, proc), status::ok);

    EXPECT_EQ(shapes.inputs, (std::vector<std::uint32_t>{2, 1}));
    EXPECT_EQ(shapes.outputs, (std::vector<std::uint32_t>{2, 2, 2}));
    EXPECT_EQ(shapes.first_input_samples, (std::vector<float>{0.3f, 0.6f}));
    // Aggregate channel 3 less the two channels of loop is channel 1 of out. Its neighbour and the
    // loop device must stay silent, which shows that nothing spilled over.
    for (float s : system->recorded(out, 1)) ASSERT_EQ(s, 0.5f);
    for (float s : system->recorded(out, 0)) ASSERT_EQ(s, 0.0f);
    for (float s : system->recorded(loop, 1)) ASSERT_EQ(s, 0.0f);
    // Without this, an empty recording would let the loops above pass without checking a sample.
    EXPECT_FALSE(system->recorded(out, 1).empty());
    EXPECT_EQ(destroy_aggregate(aggregate), status::ok);
}

TEST_F(Aggregates, TheMainSubDeviceClocksTheAggregate) {
    ObjectId aggregate = no_object;
    ASSERT_EQ(create_aggregate(description(), aggregate), status::ok);
    Shapes shapes;
    IoProcId proc = 0;
    create_io_proc(aggregate, Shapes::proc, &shapes, proc);
    start_io_proc(aggregate, proc);
    system->advance(20s);
    destroy_aggregate(aggregate);
    // The output device runs at +1000 ppm: 960,960 frames in 20 s (the loopback device, at
    // -1000 ppm, would have given 959,040).
    EXPECT_NEAR(static_cast<double>(shapes.frames), 48000 * 1.001 * 20, 512);
}

TEST_F(Aggregates, TheRateIsTheMainDevicesAndDestroyStopsEverything) {
    ObjectId aggregate = no_object;
    ASSERT_EQ(create_aggregate(description(false), aggregate), status::ok);
    // The aggregate is made non-private here and is expected in the device list. A failed read
    // falls back to an empty list, so it fails the check instead of passing unnoticed.
    auto listed = read_array<ObjectId>(system_object, {selector::devices}).value_or(std::vector<ObjectId>{});
    EXPECT_NE(std::find(listed.begin(), listed.end(), aggregate), listed.end());
    // The rate written to the aggregate lands on the main device; loop keeps its 48000.
    ASSERT_EQ(write_value(aggregate, {selector::nominal_rate}, 44100.0), status::ok);
    EXPECT_EQ(read_value<double>(out, {selector::nominal_rate}), 44100.0);
    EXPECT_EQ(read_value<double>(aggregate, {selector::nominal_rate}), 44100.0);
    EXPECT_EQ(read_value<double>(loop, {selector::nominal_rate}), 48000.0);

    Shapes shapes;
    IoProcId proc = 0;
    create_io_proc(aggregate, Shapes::proc, &shapes, proc);
    start_io_proc(aggregate, proc);
    system->advance(10ms);
    ASSERT_EQ(destroy_aggregate(aggregate), status::ok);
    // Taken after the destroy, so any later callback would raise the counter above this value.
    const auto frames = shapes.frames;
    system->advance(10ms);
    EXPECT_EQ(shapes.frames, frames);
    EXPECT_EQ(destroy_aggregate(aggregate), status::bad_object);
    std::uint32_t size = 0;
    EXPECT_EQ(property_size(aggregate, {selector::uid}, size), status::bad_object);
    // The fallback holds the aggregate itself, so a failed read cannot look like a successful
    // removal.
    listed = read_array<ObjectId>(system_object, {selector::devices}).value_or(std::vector<ObjectId>{aggregate});
    EXPECT_EQ(std::find(listed.begin(), listed.end(), aggregate), listed.end());
}

TEST_F(Aggregates, DescriptionsThatCannotBeBuiltAreRefused) {
    ObjectId aggregate = no_object;
    auto missing = description();
    // Each case breaks one thing in an otherwise valid description: an unknown sub-device, then a
    // main device outside the list, then a uid that an existing device already has. The last one
    // is entirely empty. The unknown sub-device answers bad_device, the others illegal_operation.
    missing.sub_devices.push_back({"nowhere", false});
    EXPECT_EQ(create_aggregate(missing, aggregate), status::bad_device);
    auto stranger = description();
    stranger.main_uid = "nowhere";
    EXPECT_EQ(create_aggregate(stranger, aggregate), status::illegal_operation);
    auto clash = description();
    clash.uid = "out";
    EXPECT_EQ(create_aggregate(clash, aggregate), status::illegal_operation);
    EXPECT_EQ(create_aggregate(AggregateDescription{}, aggregate), status::illegal_operation);
}

}  // namespace
}  // namespace sonmerith::hal

namespace sonmerith::hal {
namespace {

// Records whether the simulator regards the calling thread as being inside an IO proc; the flag is
// read once time has advanced.
Status note_inside(ObjectId, const TimeStamp&, ConstBufferList, const TimeStamp&, BufferList, const TimeStamp&,
                   void* client) {
    *static_cast<bool*>(client) = sim::System::in_io_proc_on_this_thread();
    return status::ok;
}

Status ignore_change(ObjectId, std::span<const PropertyAddress>, void*) { return status::ok; }

TEST_F(Aggregates, LeftoversReportWhatClientsBuiltAndHaveNotTakenDown) {
    EXPECT_EQ(system->leftovers().aggregates, std::vector<ObjectId>{});
    ObjectId aggregate = no_object;
    ASSERT_EQ(create_aggregate(description(), aggregate), status::ok);
    bool inside = false;
    IoProcId on_aggregate = 0;
    IoProcId on_loop = 0;
    ASSERT_EQ(create_io_proc(aggregate, note_inside, &inside, on_aggregate), status::ok);
    ASSERT_EQ(create_io_proc(loop, note_inside, &inside, on_loop), status::ok);
    ASSERT_EQ(start_io_proc(aggregate, on_aggregate), status::ok);
    ASSERT_EQ(add_listener(out, {selector::nominal_rate}, ignore_change, nullptr), status::ok);

    auto left = system->leftovers();
    EXPECT_EQ(left.aggregates, std::vector<ObjectId>{aggregate});
    // Both procs are counted, but the one on loop was created and never started, so just one is
    // running.
    EXPECT_EQ(left.io_procs, 2u);
    EXPECT_EQ(left.running_io_procs, 1u);
    EXPECT_EQ(left.listeners, 1u);
    ASSERT_EQ(system->aggregate_descriptions().size(), 1u);
    EXPECT_EQ(system->aggregate_descriptions()[0].uid, "both");
    EXPECT_EQ(system->aggregate_descriptions()[0].main_uid, "out");

    system->advance(20ms);
    // The client pointer of both procs is the same flag, but only the aggregate's proc runs, so a
    // true value came from there.
    EXPECT_TRUE(inside) << "the proc ran inside an IO cycle";
    EXPECT_FALSE(sim::System::in_io_proc_on_this_thread()) << "and the flag went with it";

    // An aggregate takes its IO procs with it; a stopped proc is still there until destroyed.
    ASSERT_EQ(destroy_aggregate(aggregate), status::ok);
    // The listener sits on the output device, not on the aggregate, so it has to be removed by
    // itself with the same address, function and client.
    ASSERT_EQ(remove_listener(out, {selector::nominal_rate}, ignore_change, nullptr), status::ok);
    left = system->leftovers();
    EXPECT_EQ(left.aggregates, std::vector<ObjectId>{});
    // The proc left over is the one on loop: it belongs to that device, so the end of the
    // aggregate does not touch it.
    EXPECT_EQ(left.io_procs, 1u);
    EXPECT_EQ(left.running_io_procs, 0u);
    EXPECT_EQ(left.listeners, 0u);
    ASSERT_EQ(destroy_io_proc(loop, on_loop), status::ok);
    EXPECT_EQ(system->leftovers().io_procs, 0u);
    EXPECT_EQ(system->aggregate_descriptions().size(), 1u) << "what was built stays described";
}

}  // namespace
}  // namespace sonmerith::hal
