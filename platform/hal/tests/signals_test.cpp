/*
 * Plays known signals through simulated audio devices and compares, sample by sample, what
 * microphones, loopbacks and recordings receive. A test describes its devices, attaches procs that
 * log input or write a ramp, and calls advance to let simulated time pass; the logs and recordings
 * are then checked against the expected positions. The ramp counts up by one per frame, so a
 * sample's value tells which frame it was, and a lost, repeated or shifted frame shows at once.
 * The last test needs no devices and queries a noise generator directly.
 */
#include "sim_fixtures.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace sonmerith::hal {
namespace {

using namespace std::chrono_literals;
using testing::device;
using testing::ProcLog;

using testing::for_each_input_sample;

class Signals : public testing::SimTest {};

// The buffer sizes differ, 512 against 480 frames, so the two devices' cycles do not line up and
// the delay has to hold across buffer edges. A ramp value of 300 must arrive as 150, exactly 1000
// frames later. Exact comparison works because halving whole numbers this small loses nothing in a
// float.
TEST_F(Signals, AnAcousticPathDeliversThePlayedSamplesDelayedAndScaled) {
    const ObjectId speaker = system->add_device(device("speaker", {}, {2}, 512));
    const ObjectId mic = system->add_device(device("mic", {1}, {}, 480));
    system->add_acoustic_path({speaker, 0, mic, 0, 1000, 0.5f});
    ProcLog out;
    out.write_ramp = true;
    ProcLog in;
    const IoProcId po = start_logging(speaker, out);
    const IoProcId pi = start_logging(mic, in);
    system->advance(500ms);
    stop_io_proc(speaker, po);
    stop_io_proc(mic, pi);

    std::size_t heard = 0;
    for_each_input_sample(in, [&](std::int64_t q, float sample) {
        const float expected = 0.5f * played(speaker, 0, q - 1000);
        ASSERT_EQ(sample, expected) << "at mic position " << q;
        // Counting the non-zero samples keeps the test from passing on silence alone, where 0
        // equals 0 everywhere.
        if (expected != 0.0f) ++heard;
    });
    // Most of the 500 ms carried the ramp (the first 1000 frames and the start are silent).
    EXPECT_GT(heard, 20000u);
    // The ramp itself was played whole: 1, 2, 3, ...
    const auto recording = system->recorded(speaker, 0);
    for (std::size_t i = 0; i < recording.size(); ++i) {
        ASSERT_EQ(recording[i], static_cast<float>(i + 1));
    }
}

// One proc both writes the ramp and logs the input, so the device is compared with its own output
// 64 frames earlier. No gain is involved, so the samples must be equal.
TEST_F(Signals, ALoopbackDeviceHearsItsOwnOutput) {
    auto d = device("loop", {2}, {2}, 256);
    d.loopback = true;
    d.loopback_delay = 64;
    const ObjectId id = system->add_device(d);
    ProcLog log;
    log.write_ramp = true;
    const IoProcId proc = start_logging(id, log);
    system->advance(100ms);
    stop_io_proc(id, proc);
    std::size_t compared = 0;
    for_each_input_sample(log, [&](std::int64_t q, float sample) {
        ASSERT_EQ(sample, played(id, 0, q - 64));
        ++compared;
    });
    // 100 ms at 48 kHz is 4800 frames, so 4000 leaves about three 256-frame cycles for starting
    // up.
    EXPECT_GT(compared, 4000u);
    // The ramp came back: the last cycle hears the value played 64 + 256 frames before.
    EXPECT_GT(log.entries.back().first_input_channel.back(), 4000.0f);
}

TEST_F(Signals, GeneratorsFeedInputChannels) {
    // Two input streams of one channel each, so the proc receives two buffers, one per generator.
    auto d = device("mic", {1, 1}, {});
    d.inputs = {sim::Generator::sine(1000, 0.5), sim::Generator::constant(0.25)};
    const ObjectId id = system->add_device(d);
    struct Both {
        std::vector<std::pair<double, std::vector<float>>> sine;
        std::vector<float> constant;
    } seen;
    // The lambda captures nothing, so it can serve as a plain function; its results go through the
    // client pointer into seen, which has to outlive the running proc.
    auto proc = [](ObjectId, const TimeStamp&, ConstBufferList input, const TimeStamp& time, BufferList,
                   const TimeStamp&, void* client) -> Status {
        auto* s = static_cast<Both*>(client);
        const float* a = input[0].data;
        // The buffer's start time is kept with its samples, because the sine is checked against
        // the device position and not against the place in the buffer.
        s->sine.emplace_back(time.sample_time, std::vector<float>(a, a + input[0].frames()));
        s->constant.insert(s->constant.end(), input[1].data, input[1].data + input[1].frames());
        return status::ok;
    };
    IoProcId p = 0;
    ASSERT_EQ(create_io_proc(id, proc, &seen, p), status::ok);
    start_io_proc(id, p);
    system->advance(50ms);
    stop_io_proc(id, p);
    ASSERT_FALSE(seen.sine.empty());
    for (const auto& [first, samples] : seen.sine) {
        for (std::size_t i = 0; i < samples.size(); ++i) {
            const double q = first + static_cast<double>(i);
            // At position 12 the sine is a quarter turn in, 1000 * 12 / 48000 = 0.25, so the
            // sample is the full 0.5. The tolerance covers rounding to float; the constant 0.25 is
            // exact in a float and needs none.
            EXPECT_NEAR(samples[i], 0.5 * std::sin(2 * std::numbers::pi * 1000 * q / 48000), 1e-6);
        }
    }
    for (float c : seen.constant) EXPECT_EQ(c, 0.25f);
}

// Delivering nothing differs from delivering silence. With both channels of the stream at
// nothing() the proc still runs but gets no input buffer; a single channel of silence is enough to
// bring the buffer back.
TEST_F(Signals, ADeviceWhoseInputsDeliverNothingHandsProcsNoInput) {
    auto d = device("dead mic", {2}, {2});
    d.inputs = {sim::Generator::nothing(), sim::Generator::nothing()};
    const ObjectId id = system->add_device(d);
    ProcLog log;
    const IoProcId p = start_logging(id, log);
    system->advance(20ms);
    stop_io_proc(id, p);
    ASSERT_FALSE(log.entries.empty());
    for (const auto& e : log.entries) EXPECT_EQ(e.input_buffers, 0u);
    // Delivery comes back when a channel delivers again.
    system->set_input(id, 1, sim::Generator::silence());
    // A new log keeps the earlier cycles without input out of the second check.
    ProcLog again;
    const IoProcId p2 = start_logging(id, again);
    system->advance(20ms);
    stop_io_proc(id, p2);
    ASSERT_FALSE(again.entries.empty());
    EXPECT_EQ(again.entries.back().input_buffers, 1u);
}

TEST_F(Signals, RecordingsStopAtTheDescribedLength) {
    auto d = device("short", {}, {1}, 100);
    // 100 ms plays about 4800 frames, far past this limit. The last kept value being 1000 shows
    // that the first frames are the ones kept, not the latest.
    d.record_frames = 1000;
    const ObjectId id = system->add_device(d);
    ProcLog log;
    log.write_ramp = true;
    const IoProcId p = start_logging(id, log);
    system->advance(100ms);
    stop_io_proc(id, p);
    const auto recording = system->recorded(id, 0);
    ASSERT_EQ(recording.size(), 1000u);
    EXPECT_EQ(recording.back(), 1000.0f);
    system->clear_recordings();
    EXPECT_TRUE(system->recorded(id, 0).empty());
    EXPECT_EQ(system->recording_start(id), -1);
}

// A program plays for hours: what it played is kept only when a test asks, from then on, while
// acoustic paths hear it either way.
TEST(SimRecording, NothingIsRecordedUntilATestAsksAndThenFromTheNextCycle) {
    // Built without the fixture, whose tests read recordings without asking for them; here
    // recording has to start out off.
    auto system = std::make_shared<sim::System>();
    ScopedBackend installed{system};
    const ObjectId speaker = system->add_device(device("speaker", {}, {1}, 256));
    const ObjectId mic = system->add_device(device("mic", {1}, {}, 256));
    system->add_acoustic_path({speaker, 0, mic, 0, 100, 1.0f});
    ProcLog out;
    out.write_ramp = true;
    ProcLog in;
    IoProcId po = no_io_proc;
    IoProcId pi = no_io_proc;
    ASSERT_EQ(create_io_proc(speaker, ProcLog::proc, &out, po), status::ok);
    ASSERT_EQ(create_io_proc(mic, ProcLog::proc, &in, pi), status::ok);
    ASSERT_EQ(start_io_proc(speaker, po), status::ok);
    ASSERT_EQ(start_io_proc(mic, pi), status::ok);
    system->advance(100ms);

    float loudest = 0;
    for_each_input_sample(in, [&](std::int64_t, float sample) { loudest = std::max(loudest, sample); });
    EXPECT_GT(loudest, 1000.0f) << "the microphone hears the speaker";
    EXPECT_TRUE(system->recorded(speaker, 0).empty());
    EXPECT_EQ(system->recording_start(speaker), -1);

    system->set_recording();
    // Position and ramp value are read before time moves again, so they name the first frame of
    // the next cycle, where the recording must begin.
    const std::int64_t from = system->counters(speaker).next_position;
    const float first = out.next_ramp;
    system->advance(50ms);
    system->set_recording(false);
    const auto recording = system->recorded(speaker, 0);
    // The speaker keeps playing with recording off, so the final comparison would catch frames
    // added after the copy was taken.
    system->advance(50ms);
    stop_io_proc(speaker, po);
    stop_io_proc(mic, pi);

    EXPECT_EQ(system->recording_start(speaker), from);
    // 50 ms is 2400 frames, room for nine whole 256-frame cycles; eight of them, 2048 frames, are
    // required.
    ASSERT_GE(recording.size(), 2048u);
    for (std::size_t i = 0; i < recording.size(); ++i) ASSERT_EQ(recording[i], first + static_cast<float>(i));
    EXPECT_EQ(system->recorded(speaker, 0), recording) << "turned off, the recording stays as it was";
}

TEST_F(Signals, TheTestPlayerFollowsTheDefaultOutput) {
    const ObjectId a = system->add_device(device("a", {}, {2}, 256));
    const ObjectId b = system->add_device(device("b", {}, {2}, 128));
    ASSERT_EQ(system->default_output(), a);
    std::vector<float> ramp(48000);
    for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i + 1);
    // One second of samples for 200 ms of playing, so the player does not run out. The second
    // channel is a constant -1, which shows whether the channels stay apart.
    system->start_test_player({ramp, std::vector<float>(48000, -1.0f)});
    system->advance(100ms);
    ASSERT_EQ(write_value(system_object, {selector::default_output}, b), status::ok);
    system->advance(100ms);
    // Read before the player stops, since stopping sets the position back to 0.
    EXPECT_EQ(system->test_player_position(), system->counters(a).frames + system->counters(b).frames);
    system->stop_test_player();

    const auto on_a = system->recorded(a, 0);
    const auto on_b = system->recorded(b, 0);
    ASSERT_FALSE(on_a.empty());
    ASSERT_FALSE(on_b.empty());
    // A played the ramp from its start; B carried on exactly where A left off.
    for (std::size_t i = 0; i < on_a.size(); ++i) ASSERT_EQ(on_a[i], static_cast<float>(i + 1));
    for (std::size_t i = 0; i < on_b.size(); ++i) {
        // If A had played 4864 frames, B's first sample would have to be 4865: nothing skipped or
        // repeated at the switch.
        ASSERT_EQ(on_b[i], static_cast<float>(on_a.size() + i + 1));
    }
    EXPECT_EQ(system->recorded(b, 1).front(), -1.0f);
    EXPECT_EQ(on_a.size(), system->counters(a).frames);
    EXPECT_EQ(on_b.size(), system->counters(b).frames);
    EXPECT_EQ(system->test_player_position(), 0u);  // stopped
    // Nothing plays A any more.
    EXPECT_FALSE(system->is_running(a));
}

// Each sample depends on its position alone, so the statistics come out the same on every run and
// the limits cannot fail by chance.
TEST(SimGenerator, NoiseIsWhiteUniformAndTheSameForTheSamePosition) {
    const auto noise = sim::Generator::noise(0.3);
    constexpr int n = 96000;
    double sum = 0;
    double squares = 0;
    double lag_one = 0;
    float previous = 0;
    for (int i = 0; i < n; ++i) {
        const float x = noise.at(i, 48000);
        ASSERT_GE(x, -0.3f);
        ASSERT_LT(x, 0.3f);
        ASSERT_EQ(x, noise.at(i, 44100)) << "the rate plays no part";
        sum += x;
        squares += double(x) * x;
        // Sums the products of neighbouring samples. Divided by the sum of squares below, this
        // gives their correlation, near 0 for white noise and near 1 for a slowly changing signal.
        lag_one += double(x) * previous;
        previous = x;
    }
    // Uniform in [−a, a): mean 0, RMS a/√3; white: neighbours uncorrelated.
    EXPECT_NEAR(sum / n, 0.0, 0.005);
    // For an amplitude of 0.3 the expected RMS is 0.3 / 1.732, about 0.173.
    EXPECT_NEAR(std::sqrt(squares / n), 0.3 / std::sqrt(3.0), 0.002);
    EXPECT_NEAR(lag_one / squares, 0.0, 0.02);
    EXPECT_NE(noise.at(1, 48000), noise.at(2, 48000));
    EXPECT_EQ(sim::Generator::noise(0).at(5, 48000), 0.0f);
}

}  // namespace
}  // namespace sonmerith::hal
