// The IO lifecycle, the zero time stamps and the loopback ring, driven through the IO operations
// of the driver interface as the host calls them.

#include "plugin_fixture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace sonmerith::driver_test {
namespace {

// Stereo frames whose values encode their position are written at chosen places, and what a read
// returns is compared with the exact range expected. A write is placed by the main time of its
// cycle. A read passes zeroed times, so where it lands follows from the writes and reads before
// it. The expectations rest on one limit: the newest 2048 frames are held back, and the first read
// that finds enough data ends at that limit. The tests start IO before they transfer frames, and a
// start from a count of zero begins with an empty ring.
constexpr splug_object_id kInputStream = 4;
constexpr splug_object_id kOutputStream = 8;

// Frame position x carries (x + 1, −(x + 1)): every frame is distinct and exact in float.
float left_of(std::uint64_t position) { return static_cast<float>(position + 1); }

// Interleaved left and right, so the result holds 2 * count samples. Scales of 0.5 and 0.25 are
// powers of two and keep the samples exact, which lets sums be compared with ==.
std::vector<float> frames_from(std::uint64_t first, std::uint32_t count, float scale = 1.0f) {
    std::vector<float> frames;
    for (std::uint64_t x = first; x < first + count; ++x) {
        frames.push_back(scale * left_of(x));
        frames.push_back(-scale * left_of(x));
    }
    return frames;
}

// Each test gets its own plug-in instance, so IO counts and ring contents do not carry over from
// one test to the next.
class Loopback : public ::testing::Test {
protected:
    LoadedPlugIn plugin_;

    splug_status start() { return plugin_.calls().start_io(plugin_.driver(), kDevice, 1); }
    splug_status stop() { return plugin_.calls().stop_io(plugin_.driver(), kDevice, 1); }

    // A mix at `position`; the cycle's output time lies elsewhere on purpose.
    void write(std::uint64_t position, const std::vector<float>& frames) {
        splug_io_cycle_info cycle{};
        // Only the main time carries the real position. The other two lie 4096 frames to either
        // side, so a driver that placed the mix by one of them would fail the comparisons.
        cycle.main_time.sample_time = static_cast<double>(position);
        cycle.output_time.sample_time = static_cast<double>(position) + 4096.0;
        cycle.input_time.sample_time = static_cast<double>(position) - 4096.0;
        // The operation takes a mutable buffer, so it gets a copy and the caller's frames stay
        // usable as the expectation.
        std::vector<float> buffer = frames;
        ASSERT_EQ(plugin_.calls().do_io_operation(plugin_.driver(), kDevice, kOutputStream, 1, SPLUG_IO_WRITE_MIX,
                                                  static_cast<std::uint32_t>(frames.size() / 2), &cycle, buffer.data(),
                                                  nullptr),
                  SPLUG_OK);
    }

    // Covers from up to but not including to, and the last chunk may be shorter: 2559 to 10000 in
    // chunks of 1000 gives seven full writes and one of 441 frames.
    void write_span(std::uint64_t from, std::uint64_t to, std::uint32_t chunk = 512) {
        for (std::uint64_t x = from; x < to; x += chunk) {
            write(x, frames_from(x, static_cast<std::uint32_t>(std::min<std::uint64_t>(chunk, to - x))));
        }
    }

    std::vector<float> read(std::uint32_t frames) {
        // The filler is not zero, so a read that left the buffer untouched could not pass for
        // silence.
        std::vector<float> buffer(std::size_t{frames} * 2, 12345.0f);
        // The cycle times stay zero for every read, yet successive reads are expected to move on
        // through the ring.
        splug_io_cycle_info cycle{};
        EXPECT_EQ(plugin_.calls().do_io_operation(plugin_.driver(), kDevice, kInputStream, 1, SPLUG_IO_READ_INPUT,
                                                  frames, &cycle, buffer.data(), nullptr),
                  SPLUG_OK);
        return buffer;
    }
};

std::vector<float> silence(std::uint32_t frames) { return std::vector<float>(std::size_t{frames} * 2, 0.0f); }

TEST_F(Loopback, AReadBeforeAnyWriteIsSilenceAndDoesNotPlaceTheReader) {
    ASSERT_EQ(start(), SPLUG_OK);
    EXPECT_EQ(read(512), silence(512));
    // 2559 frames are one short of the 2048 held back plus the 512 requested.
    write_span(0, 2048 + 511);
    EXPECT_EQ(read(512), silence(512)) << "fewer than 2048 + 512 frames written";
    write_span(2048 + 511, 10000, 1000);
    // 10000 - 2048 - 512 = 7440. Had one of the silent reads fixed a position, this read would
    // start elsewhere.
    EXPECT_EQ(read(512), frames_from(7440, 512)) << "placed by the first read that had data";
}

TEST_F(Loopback, AFirstReadAfterWritesToTenThousandGetsFrames7440To7951AndConsumesThem) {
    ASSERT_EQ(start(), SPLUG_OK);
    write_span(0, 10000);
    // The limit is 10000 - 2048 = 7952, so a read of 512 frames covers 7440 to 7951.
    EXPECT_EQ(read(512), frames_from(7440, 512));
    // The writers stopped: the reader is placed again just below the limit, over the frames it
    // consumed, and hears silence.
    EXPECT_EQ(read(512), silence(512));
    EXPECT_EQ(read(512), silence(512));
}

TEST_F(Loopback, WritesToTheSamePositionsInOneCycleAreSummed) {
    ASSERT_EQ(start(), SPLUG_OK);
    write_span(0, 4096);
    write(4096, frames_from(4096, 512));
    write(4096, frames_from(4096, 512, 0.5f));
    // Covers 4352 to 4863: the first 256 frames add to the two writes before, the last 256 are
    // new.
    write(4096 + 256, frames_from(4096 + 256, 512, 0.25f));  // overlaps, and moves the head on
    // Continues at 4864, where the overlapping write ended, so 4608 to 4863 keep the quarter level
    // alone.
    write_span(4096 + 768, 8192);
    // The limit is 8192 - 2048 = 6144: a first read of 2048 frames covers 4096..6143.
    const std::vector<float> got = read(2048);
    ASSERT_EQ(got.size(), 4096U);
    for (std::uint64_t i = 0; i < 2048; ++i) {
        const std::uint64_t x = 4096 + i;
        float expected = 0.0f;
        // The levels by offset are 1.5 below 256, 1.75 from 256 to 511, 0.25 from 512 to 767 and 1
        // from there on. At offset 300 the position is 4396, so the left sample is 4397 * 1.75 =
        // 7694.75.
        if (i < 512 || i >= 768) expected += left_of(x);
        if (i < 512) expected += 0.5f * left_of(x);
        if (i >= 256 && i < 768) expected += 0.25f * left_of(x);
        ASSERT_EQ(got[2 * i], expected) << "position " << x;
        ASSERT_EQ(got[2 * i + 1], -expected) << "position " << x;
    }
}

TEST_F(Loopback, SteadyIOKeepsTheDistanceAndNeverReturnsTheLastFramesAfterTheWritersStop) {
    ASSERT_EQ(start(), SPLUG_OK);
    constexpr std::uint32_t kCycle = 512;
    std::vector<float> heard;
    std::uint64_t position = 0;
    for (int cycle = 0; cycle < 100; ++cycle, position += kCycle) {
        // The write comes before the read in each cycle, so the fifth cycle is the first to have
        // 2560 frames behind it and its read starts at frame 0.
        write(position, frames_from(position, kCycle));
        const auto got = read(kCycle);
        heard.insert(heard.end(), got.begin(), got.end());
    }
    // The reader has reached 51200 - 2048 = 49152, the limit. With no new writes the limit stands
    // still, and each further read must be silent.
    for (int cycle = 0; cycle < 40; ++cycle) {
        EXPECT_EQ(read(kCycle), silence(kCycle)) << "after the writers stopped, cycle " << cycle;
    }
    // Silence until 2048 + 512 frames were written, then every frame once, in order, at the
    // distance the first read took.
    std::vector<float> expected = silence(4 * kCycle);
    // Of the 100 cycles the first 4 are silent, which leaves 96 to return sound.
    const auto played = frames_from(0, 96 * kCycle);
    expected.insert(expected.end(), played.begin(), played.end());
    EXPECT_EQ(heard, expected);
    EXPECT_EQ(position - 96 * kCycle, 2048U) << "the last 2048 frames written are never returned";
}

TEST_F(Loopback, IOCountingAndWhatOnlyTheFirstStartResets) {
    EXPECT_EQ(stop(), SPLUG_ERROR_ILLEGAL_OPERATION) << "StopIO without StartIO";
    ASSERT_EQ(start(), SPLUG_OK);
    write_span(0, 6000);
    // The helper passes the same client number again; it is the count of starts that matters here,
    // and each start needs its own stop.
    ASSERT_EQ(start(), SPLUG_OK) << "a second client";
    EXPECT_EQ(plugin_.host().read<std::uint32_t>(kDevice, address(four_cc("goin"))), 1U);
    // 6000 - 2048 - 512 = 3440, a range written before the second start.
    EXPECT_EQ(read(512), frames_from(6000 - 2048 - 512, 512)) << "the second start kept the ring";

    ASSERT_EQ(stop(), SPLUG_OK);
    ASSERT_EQ(stop(), SPLUG_OK);
    // Two starts were matched by two stops, so a third has nothing left to release and must be
    // refused instead of taking the count below zero.
    EXPECT_EQ(stop(), SPLUG_ERROR_ILLEGAL_OPERATION);
    EXPECT_EQ(plugin_.host().read<std::uint32_t>(kDevice, address(four_cc("goin"))), 0U);

    ASSERT_EQ(start(), SPLUG_OK);
    EXPECT_EQ(read(512), silence(512)) << "the first start cleared the ring and the heads";
    write_span(0, 3000);
    // 3000 - 2048 - 512 = 440, counted from the new writes and not from the earlier head at 6000.
    EXPECT_EQ(read(512), frames_from(3000 - 2048 - 512, 512));
}

// One more start at the maximum would wrap the unsigned count to zero, which reads as IO not
// running. The test variant of the module exports a setter because no test could reach that count
// by calling start.
TEST(LoopbackLimits, StartIOAtTheCountsMaximumIsIllegal) {
    LoadedPlugIn plugin({.module = Module::TestVariant});
    // The symbol lookup carries no type, so this signature has to be kept in step with the
    // exported function by hand.
    const auto set_count =
        reinterpret_cast<void (*)(std::uint64_t)>(plugin.symbol("SonmerithAudioTest_SetIOClientCount"));
    ASSERT_NE(set_count, nullptr);
    set_count(std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(plugin.calls().start_io(plugin.driver(), kDevice, 1), SPLUG_ERROR_ILLEGAL_OPERATION);
    // One below the maximum is the last count from which a start still succeeds.
    set_count(std::numeric_limits<std::uint64_t>::max() - 1);
    EXPECT_EQ(plugin.calls().start_io(plugin.driver(), kDevice, 1), SPLUG_OK);
}

TEST_F(Loopback, OperationsOnlyForTheDeviceAndItsStreams) {
    const auto& calls = plugin_.calls();
    ASSERT_EQ(start(), SPLUG_OK);
    std::vector<float> buffer(64, 1.0f);
    splug_io_cycle_info cycle{};
    // Ids around the two stream ids, 4 and 8, and zero.
    for (const splug_object_id stream : {0U, 3U, 5U, 9U, 12U}) {
        EXPECT_EQ(calls.do_io_operation(plugin_.driver(), kDevice, stream, 1, SPLUG_IO_WRITE_MIX, 32, &cycle,
                                        buffer.data(), nullptr),
                  SPLUG_ERROR_BAD_OBJECT)
            << stream;
    }
    EXPECT_EQ(calls.do_io_operation(plugin_.driver(), 2, kOutputStream, 1, SPLUG_IO_WRITE_MIX, 32, &cycle,
                                    buffer.data(), nullptr),
              SPLUG_ERROR_BAD_OBJECT);
    // 4 is the input stream: an object that exists but is not the device.
    EXPECT_EQ(calls.start_io(plugin_.driver(), 4, 1), SPLUG_ERROR_BAD_OBJECT);
    EXPECT_EQ(calls.do_io_operation(plugin_.driver(), kDevice, kOutputStream, 1, four_cc("mixd"), 32, &cycle,
                                    buffer.data(), nullptr),
              SPLUG_OK)
        << "other operations do nothing";
    // Covers the refused calls as well as the ignored one: none of them may touch the buffer.
    EXPECT_EQ(buffer, std::vector<float>(64, 1.0f));

    struct Case {
        std::uint32_t operation;
        bool will_do;
    };
    for (const Case c : {Case{SPLUG_IO_READ_INPUT, true}, Case{SPLUG_IO_WRITE_MIX, true}, Case{four_cc("mixd"), false},
                         Case{four_cc("cycl"), false}}) {
        // Both results start out as the opposite of what is expected, so a call that does not fill
        // them in fails the check.
        bool will_do = !c.will_do;
        bool in_place = false;
        EXPECT_EQ(calls.will_do_io_operation(plugin_.driver(), kDevice, 1, c.operation, &will_do, &in_place), SPLUG_OK);
        EXPECT_EQ(will_do, c.will_do) << pluginhost::four_cc_text(c.operation);
        EXPECT_TRUE(in_place);
    }
    // Both result pointers may be null.
    EXPECT_EQ(calls.will_do_io_operation(plugin_.driver(), kDevice, 1, SPLUG_IO_READ_INPUT, nullptr, nullptr),
              SPLUG_OK);
    EXPECT_EQ(calls.begin_io_operation(plugin_.driver(), kDevice, 1, SPLUG_IO_READ_INPUT, 32, &cycle), SPLUG_OK);
    EXPECT_EQ(calls.end_io_operation(plugin_.driver(), kDevice, 1, SPLUG_IO_READ_INPUT, 32, &cycle), SPLUG_OK);
}

// ---- Zero time stamps --------------------------------------------------------------------------

TEST_F(Loopback, ZeroTimeStampsStayWithinAPeriodAndCatchUpOnePeriodPerCall) {
    auto& io = plugin_.host().device_io(kDevice);
    ASSERT_EQ(io.start(1, {}), SPLUG_OK);
    const std::uint64_t anchor = plugin_.clock().now();
    const std::uint64_t period = plugin_.ticks_for_frames(16384, 44100.0);

    // Half a period in, the stamp must still be the one at the anchor, and asking twice without
    // moving the clock must not advance it.
    plugin_.clock().set(anchor + period / 2);
    const auto first = io.zero_time_stamp();
    const auto again = io.zero_time_stamp();
    ASSERT_TRUE(first && again);
    EXPECT_EQ(first->sample_time, 0.0);
    EXPECT_EQ(first->host_time, anchor);
    EXPECT_EQ(again->sample_time, first->sample_time);
    EXPECT_EQ(again->host_time, first->host_time);

    // Five periods late: each call moves on by exactly one period.
    plugin_.clock().set(anchor + 5 * period + period / 2);
    // The clock stands still during the loop, so it is the calls alone that move the stamp on.
    for (int step = 1; step <= 5; ++step) {
        const auto stamp = io.zero_time_stamp();
        ASSERT_TRUE(stamp);
        EXPECT_EQ(stamp->sample_time, 16384.0 * step);
        // The clock runs at 1e9 * 3 / 125 = 24,000,000 ticks a second, so a period is about
        // 8,916,462.6 ticks. The tolerance of one tick allows for the lost fraction.
        EXPECT_NEAR(static_cast<double>(stamp->host_time - anchor), step * 16384.0 / 44100.0 * 1e9 * 3 / 125, 1.0);
        EXPECT_EQ(stamp->seed, 1U);
    }
    // A sixth call at five and a half periods must not run ahead of the clock.
    EXPECT_EQ(io.zero_time_stamp()->sample_time, 5 * 16384.0) << "caught up";
}

// ---- Writers without a reader ------------------------------------------------------------------

// Writers play for several seconds while nothing reads: every lap would otherwise be added onto
// the laps before it, and a late reader would hear their growing sum.
TEST_F(Loopback, AReaderAfterSecondsOfWritersHearsTheLastLapAtTheWrittenLevel) {
    ASSERT_EQ(start(), SPLUG_OK);
    constexpr std::uint64_t kSeconds = 5;
    constexpr std::uint64_t kWritten = kSeconds * 48000;
    write_span(0, kWritten);
    const auto got = read(4096);
    // 240000 - 2048 - 4096 = 233856 is the first frame expected. An earlier lap added on top would
    // change the values, since each position has its own.
    EXPECT_EQ(got, frames_from(kWritten - 2048 - 4096, 4096));

    // Steady reading from there on hears each frame once, as written.
    for (std::uint64_t position = kWritten; position < kWritten + 20 * 512; position += 512) {
        write(position, frames_from(position, 512));
        // After the write the head is at position + 512, so the 512 frames ending at the limit
        // start at position - 2048, where the previous read stopped.
        ASSERT_EQ(read(512), frames_from(position - 2048, 512)) << position;
    }
}

TEST_F(Loopback, AReaderThatPausedForSecondsHearsWrittenLevelsNeverASum) {
    ASSERT_EQ(start(), SPLUG_OK);
    write_span(0, 8192);
    EXPECT_EQ(read(512), frames_from(8192 - 2048 - 512, 512));
    // The reader pauses (its device callback stopped) while the writers go on for seconds at a
    // constant level of 0.25.
    const std::vector<float> level(512 * 2, 0.25f);
    for (std::uint64_t position = 8192; position < 8192 + 4 * 48000; position += 512) {
        write(position, level);
    }
    // Back, far behind the writers: whatever it hears is what was written, not laps added up.
    for (int cycle = 0; cycle < 64; ++cycle) {
        for (const float sample : read(512)) {
            // Silence is allowed because the writers have stopped and the reader may run out of
            // frames, or be placed over ones it has consumed.
            ASSERT_TRUE(sample == 0.25f || sample == 0.0f) << sample << " in cycle " << cycle;
        }
    }
}

}  // namespace
}  // namespace sonmerith::driver_test
