/*
 * These tests drive audio units against simulated devices on a manual clock, so callbacks run
 * while a test advances time and their logs can be read afterwards. A unit is created, configured
 * through property writes, initialised and started, in that order. What a unit plays is checked in
 * the device's recording, and what it captures is checked in what the input callback pulled. The
 * helpers wrap the raw property calls, whose sizes are in bytes. Other tests check which calls are
 * refused at each stage of a unit's life, and how injected faults and false read-backs show up.
 */
#include "sim_fixtures.hpp"

#include <gtest/gtest.h>

namespace sonmerith::hal {
namespace {

using namespace std::chrono_literals;
using sim::Call;
using sim::Fault;
using testing::device;

// The scope is output for both directions; the element alone says which side's map is meant. The
// size passed is in bytes, so {0, 1} is written as 8, and an empty map is written as 0, which the
// unit refuses with bad_size.
Status set_map(UnitId unit, Element element, const std::vector<std::int32_t>& map) {
    return unit_write_property(unit, {unit_property::channel_map, scope::output, element},
                               static_cast<std::uint32_t>(map.size() * 4), map.data());
}

// The size goes in as the room available and comes back as the bytes actually filled. A shorter
// answer leaves the remaining entries at zero, so callers that care about the length must look at
// `bytes` as well as the returned vector.
std::vector<std::int32_t> read_map(UnitId unit, Element element, std::size_t entries, std::uint32_t* bytes = nullptr) {
    std::vector<std::int32_t> map(entries, 0);
    auto size = static_cast<std::uint32_t>(entries * 4);
    EXPECT_EQ(unit_read_property(unit, {unit_property::channel_map, scope::output, element}, size, map.data()),
              status::ok);
    if (bytes != nullptr) *bytes = size;
    return map;
}

// Input is switched on the input scope of the input element, output on the output scope of the
// output element. Mixing the pairs would address a different property.
Status enable(UnitId unit, Element element, bool on) {
    const std::uint32_t value = on ? 1 : 0;
    const Scope s = element == input_element ? scope::input : scope::output;
    return unit_write_property(unit, {unit_property::enable_io, s, element}, 4, &value);
}

// A render callback that plays constant levels: `levels[c]` on stream channel c.
struct Levels {
    std::vector<float> levels;
    std::vector<std::uint32_t> frames;
    static Status render(void* client, std::uint32_t&, const TimeStamp&, std::uint32_t bus, std::uint32_t frames,
                         BufferList buffers) {
        auto* self = static_cast<Levels*>(client);
        // The frame count is logged before the bus is checked, so a refused call appears in the
        // log too.
        self->frames.push_back(frames);
        if (bus != output_element) return status::illegal_operation;
        for (std::size_t b = 0; b < buffers.size(); ++b) {
            // Samples are written without a channel stride, so each buffer must hold a single
            // channel. That is why the units using this callback take a format with `false` as its
            // last argument. `levels` needs an entry for every buffer.
            for (std::uint32_t i = 0; i < frames; ++i) buffers[b].data[i] = self->levels[b];
        }
        return status::ok;
    }
};

// An input callback that pulls its input into its own buffer.
struct Puller {
    UnitId unit = no_unit;
    std::vector<float> buffer = std::vector<float>(4096);
    std::vector<float> received;
    Status last = status::ok;
    static Status input(void* client, std::uint32_t& flags, const TimeStamp& time, std::uint32_t bus,
                        std::uint32_t frames, BufferList buffers) {
        auto* self = static_cast<Puller*>(client);
        // An input callback is told that input is ready but gets no buffers; the samples arrive
        // only when it calls unit_render with the same flags, time and bus.
        EXPECT_TRUE(buffers.empty());
        AudioBuffer mine{1, frames * 4, self->buffer.data()};
        self->last = unit_render(self->unit, flags, time, bus, frames, BufferList(&mine, 1));
        // Samples are kept only after a successful pull, so stale buffer contents never reach
        // `received`.
        if (self->last == status::ok) {
            self->received.insert(self->received.end(), mine.data, mine.data + frames);
        }
        return self->last;
    }
};

class Units : public testing::SimTest {
protected:
    // The unit is returned configured but not initialised, so a test can still set its channel map
    // or enable input. It keeps the address of `levels`, which must therefore outlive the unit.
    UnitId output_unit(ObjectId device_id, Levels& levels) {
        UnitId unit = no_unit;
        EXPECT_EQ(unit_create(UnitKind::device_output, unit), status::ok);
        EXPECT_EQ(unit_write_property(unit, {unit_property::current_device}, 4, &device_id), status::ok);
        const auto format = float_format(48000, 2, false);
        // The format of the samples the client supplies belongs to the input scope of element 0,
        // the side facing the callback rather than the device.
        EXPECT_EQ(unit_write_property(unit, {unit_property::stream_format, scope::input, 0}, sizeof format, &format),
                  status::ok);
        EXPECT_EQ(unit_set_render_callback(unit, Levels::render, &levels), status::ok);
        return unit;
    }
};

TEST_F(Units, AnOutputUnitPlaysItsStreamThroughTheChannelMap) {
    const ObjectId usb = system->add_device(device("usb", {2}, {4}));
    Levels levels{{0.25f, -0.5f}, {}};
    const UnitId unit = output_unit(usb, levels);
    // An output map has one entry per device channel, naming the stream channel to play there,
    // with -1 for silence. Here device channels 2 and 3 play stream channels 0 and 1, so 0.25
    // lands on channel 2 and -0.5 on channel 3.
    ASSERT_EQ(set_map(unit, output_element, {-1, -1, 0, 1}), status::ok);
    std::uint32_t bytes = 0;
    EXPECT_EQ(read_map(unit, output_element, 4, &bytes), (std::vector<std::int32_t>{-1, -1, 0, 1}));
    EXPECT_EQ(bytes, 16u);
    EXPECT_EQ(unit_start(unit), status::uninitialized);
    ASSERT_EQ(unit_initialize(unit), status::ok);
    ASSERT_EQ(unit_start(unit), status::ok);
    system->advance(50ms);
    ASSERT_EQ(unit_stop(unit), status::ok);
    EXPECT_EQ(unit_dispose(unit), status::ok);

    for (std::uint32_t c = 0; c < 2; ++c) {
        for (float s : system->recorded(usb, c)) ASSERT_EQ(s, 0.0f);
    }
    const auto left = system->recorded(usb, 2);
    const auto right = system->recorded(usb, 3);
    // The recording must be as long as the device's frame counter, so the loops below cover the
    // whole run and not just a part of it.
    ASSERT_EQ(left.size(), system->counters(usb).frames);
    for (float s : left) ASSERT_EQ(s, 0.25f);
    for (float s : right) ASSERT_EQ(s, -0.5f);
}

TEST_F(Units, AnInputUnitPullsTheMappedDeviceChannel) {
    auto d = device("mic", {2}, {});
    // Each channel has its own level, so the value received shows which channel was picked.
    d.inputs = {sim::Generator::constant(0.1), sim::Generator::constant(0.7)};
    const ObjectId mic = system->add_device(d);
    UnitId unit = no_unit;
    ASSERT_EQ(unit_create(UnitKind::device_output, unit), status::ok);
    // The device has no outputs, so the unit is turned round: input on, output off, before the
    // device is chosen.
    ASSERT_EQ(enable(unit, input_element, true), status::ok);
    ASSERT_EQ(enable(unit, output_element, false), status::ok);
    ASSERT_EQ(unit_write_property(unit, {unit_property::current_device}, 4, &mic), status::ok);
    const auto mono = float_format(48000, 1, false);
    ASSERT_EQ(unit_write_property(unit, {unit_property::stream_format, scope::output, 1}, sizeof mono, &mono),
              status::ok);
    // An input map runs the other way: one entry per stream channel, naming the device channel to
    // take. {1} feeds the mono stream from device channel 1, so 0.7 is expected and not 0.1.
    ASSERT_EQ(set_map(unit, input_element, {1}), status::ok);
    Puller puller;
    puller.unit = unit;
    ASSERT_EQ(unit_set_input_callback(unit, Puller::input, &puller), status::ok);
    ASSERT_EQ(unit_initialize(unit), status::ok);
    ASSERT_EQ(unit_start(unit), status::ok);
    system->advance(100ms);
    unit_dispose(unit);
    // Equal counts mean that every frame the device delivered was pulled exactly once.
    EXPECT_EQ(puller.received.size(), system->counters(mic).frames);
    ASSERT_FALSE(puller.received.empty());
    for (float s : puller.received) ASSERT_EQ(s, 0.7f);
    // Outside its input callback nothing can be pulled.
    std::uint32_t flags = 0;
    AudioBuffer b{1, 4, puller.buffer.data()};
    EXPECT_EQ(unit_render(unit, flags, {}, 1, 1, BufferList(&b, 1)), status::illegal_operation);
}

TEST_F(Units, RenderingMoreThanWasDeliveredIsRefused) {
    const ObjectId mic = system->add_device(device("mic", {1}, {}));
    UnitId unit = no_unit;
    unit_create(UnitKind::device_output, unit);
    enable(unit, input_element, true);
    enable(unit, output_element, false);
    unit_write_property(unit, {unit_property::current_device}, 4, &mic);
    // Asks for one frame more than the cycle delivered, 513 for a cycle of 512. Its buffers have
    // room for 2048, so a lack of space cannot be the reason for the refusal.
    struct Greedy {
        UnitId unit;
        std::vector<float> buffer = std::vector<float>(2048);
        Status status = status::ok;
        static Status input(void* client, std::uint32_t& flags, const TimeStamp& t, std::uint32_t bus,
                            std::uint32_t frames, BufferList) {
            auto* g = static_cast<Greedy*>(client);
            AudioBuffer one{1, 2048 * 4, g->buffer.data()};
            AudioBuffer two{1, 2048 * 4, g->buffer.data()};
            AudioBuffer both[] = {one, two};
            g->status = unit_render(g->unit, flags, t, bus, frames + 1, BufferList(both));
            return g->status;
        }
    } greedy{unit};
    unit_set_input_callback(unit, Greedy::input, &greedy);
    ASSERT_EQ(unit_initialize(unit), status::ok);
    ASSERT_EQ(unit_start(unit), status::ok);
    system->advance(20ms);
    unit_dispose(unit);
    // The status starts as ok, so this also fails if the callback never ran.
    EXPECT_EQ(greedy.status, status::too_many_frames);
}

TEST_F(Units, FramesPerCallbackMayExceedSixteenThousand) {
    auto d = device("big", {}, {2});
    // The first two cycles take 20300 frames, about 0.42 s at 48000, so one second of clock time
    // is enough to see both sizes.
    d.frames = sim::FramesPerCallback::sequence({20000, 300});
    const ObjectId big = system->add_device(d);
    Levels levels{{1.0f, 1.0f}, {}};
    const UnitId unit = output_unit(big, levels);
    ASSERT_EQ(unit_initialize(unit), status::ok);
    ASSERT_EQ(unit_start(unit), status::ok);
    system->advance(1s);
    unit_dispose(unit);
    ASSERT_GE(levels.frames.size(), 2u);
    EXPECT_EQ(levels.frames[0], 20000u);
    EXPECT_EQ(levels.frames[1], 300u);
}

TEST_F(Units, TheDefaultOutputKindFollowsTheDefaultOutput) {
    const ObjectId a = system->add_device(device("a", {}, {2}));
    const ObjectId b = system->add_device(device("b", {}, {2}));
    Levels levels{{0.5f, 0.5f}, {}};
    UnitId unit = no_unit;
    ASSERT_EQ(unit_create(UnitKind::default_output, unit), status::ok);
    // Both devices exist, but this kind of unit accepts only the one that is the default at the
    // moment; naming it explicitly is harmless. It also refuses input.
    EXPECT_EQ(unit_write_property(unit, {unit_property::current_device}, 4, &b), status::illegal_operation);
    EXPECT_EQ(unit_write_property(unit, {unit_property::current_device}, 4, &a), status::ok);
    EXPECT_EQ(enable(unit, input_element, true), status::illegal_operation);
    unit_set_render_callback(unit, Levels::render, &levels);
    ASSERT_EQ(unit_initialize(unit), status::ok);
    ASSERT_EQ(unit_start(unit), status::ok);
    system->advance(20ms);
    // The default changes while the unit is running. The second advance gives the unit time to
    // play on `b` without being reconfigured or restarted by the test.
    system->set_default_output_from_outside(b);
    system->advance(20ms);
    ObjectId current = no_object;
    std::uint32_t size = 4;
    ASSERT_EQ(unit_read_property(unit, {unit_property::current_device}, size, &current), status::ok);
    EXPECT_EQ(current, b);
    unit_dispose(unit);
    EXPECT_FALSE(system->recorded(a, 0).empty());
    EXPECT_FALSE(system->recorded(b, 0).empty());
    EXPECT_FALSE(system->is_running(a));
}

TEST_F(Units, ConfigurationFollowsTheLifecycle) {
    const ObjectId out = system->add_device(device("out", {}, {2}));
    Levels levels{{0.0f, 0.0f}, {}};
    const UnitId unit = output_unit(out, levels);
    // Input on a device without inputs cannot initialise.
    ASSERT_EQ(enable(unit, input_element, true), status::ok);
    // A failed initialise leaves the unit uninitialised, so input can be switched off again and
    // the next attempt succeeds.
    EXPECT_EQ(unit_initialize(unit), status::illegal_operation);
    ASSERT_EQ(enable(unit, input_element, false), status::ok);
    ASSERT_EQ(unit_initialize(unit), status::ok);
    EXPECT_EQ(enable(unit, input_element, true), status::initialized);
    ASSERT_EQ(unit_start(unit), status::ok);
    const auto format = float_format(48000, 2, true);
    // This format is refused because the unit is running. After the stop below, a write is judged
    // on its content, and 16 bits per channel is rejected as unsupported.
    EXPECT_EQ(unit_write_property(unit, {unit_property::stream_format, scope::input, 0}, sizeof format, &format),
              status::illegal_operation);
    auto bad = float_format(48000, 2, false);
    bad.bits_per_channel = 16;
    ASSERT_EQ(unit_stop(unit), status::ok);
    EXPECT_EQ(unit_write_property(unit, {unit_property::stream_format, scope::input, 0}, sizeof bad, &bad),
              status::unsupported_format);
    EXPECT_EQ(set_map(unit, output_element, {}), status::bad_size);
    EXPECT_EQ(unit_dispose(unit), status::ok);
    EXPECT_EQ(unit_start(unit), status::bad_unit);
}

TEST_F(Units, ADeviceThatLiesAboutItsChannelMapIsCaughtOnReadBack) {
    const ObjectId out = system->add_device(device("liar", {}, {4}));
    system->lie_about_channel_map(out, {0, 1});
    Levels levels{{0.0f, 0.0f}, {}};
    const UnitId unit = output_unit(out, levels);
    // The write reports success, so only reading the map back reveals the mismatch. The answer is
    // 8 bytes, two entries, where 16 were written.
    ASSERT_EQ(set_map(unit, output_element, {-1, -1, 0, 1}), status::ok);
    std::uint32_t bytes = 0;
    const auto back = read_map(unit, output_element, 4, &bytes);
    EXPECT_EQ(bytes, 8u);
    EXPECT_NE(back, (std::vector<std::int32_t>{-1, -1, 0, 1}));
    unit_dispose(unit);
}

TEST_F(Units, UnitCallsFailOnTheirTurn) {
    const ObjectId out = system->add_device(device("out", {}, {2}));
    system->inject(Fault::fail_nth(Call::unit_initialize, 1, -10875, out));
    // Narrowing the fault to the channel map keeps the device and format writes in output_unit
    // from using up its turn, so the first map write is the one that fails.
    system->inject(Fault::fail_nth(Call::unit_write_property, 1, -10851, out).on(unit_property::channel_map));
    Levels levels{{0.0f, 0.0f}, {}};
    const UnitId unit = output_unit(out, levels);
    EXPECT_EQ(set_map(unit, output_element, {0, 1}), -10851);
    EXPECT_EQ(unit_initialize(unit), -10875);
    // Only the first call was set to fail, so a retry on the same unit goes through.
    EXPECT_EQ(unit_initialize(unit), status::ok);
    unit_dispose(unit);
}

}  // namespace
}  // namespace sonmerith::hal
