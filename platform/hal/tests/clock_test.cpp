/*
 * Checks how simulated time moves and how device IO follows it. Tests move time with advance or
 * let a sleeping thread drive it, and procs log or count the frames they are handed. Each device
 * turns host time into sample time at its nominal rate corrected by its clock error, so expected
 * counts can be worked out in advance. Procs are stopped or destroyed before the logs they write
 * to go out of scope.
 */
#include "sim_fixtures.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <set>
#include <thread>

namespace sonmerith::hal {
namespace {

using namespace std::chrono_literals;
using testing::device;
using testing::ProcLog;

class ManualClock : public testing::SimTest {};

// Counts frames without keeping them, for long runs.
struct FrameCounter {
    // The total is taken from the first output buffer, so the device must have an output.
    std::uint64_t frames = 0;
    static Status proc(ObjectId, const TimeStamp&, ConstBufferList, const TimeStamp&, BufferList output,
                       const TimeStamp&, void* client) {
        static_cast<FrameCounter*>(client)->frames += output[0].frames();
        return status::ok;
    }
};

TEST_F(ManualClock, DevicesSixHundredPpmApartDriftByThatMuchOverTenMinutes) {
    auto fast = device("fast", {}, {2});
    fast.clock_ppm = 300;
    // Ten minutes at 48 kHz is 28.8 million frames for each device, so the test keeps totals and
    // sets the device's own recording to zero.
    fast.record_frames = 0;
    auto slow = device("slow", {}, {2});
    slow.clock_ppm = -300;
    slow.record_frames = 0;
    const ObjectId a = system->add_device(fast);
    const ObjectId b = system->add_device(slow);
    FrameCounter fa, fb;
    IoProcId pa = 0, pb = 0;
    ASSERT_EQ(create_io_proc(a, FrameCounter::proc, &fa, pa), status::ok);
    ASSERT_EQ(create_io_proc(b, FrameCounter::proc, &fb, pb), status::ok);
    ASSERT_EQ(start_io_proc(a, pa), status::ok);
    ASSERT_EQ(start_io_proc(b, pb), status::ok);

    const auto real_start = std::chrono::steady_clock::now();
    // One call covers both devices, so their counts span exactly the same stretch of host time.
    system->advance(10min);
    const auto real_spent = std::chrono::steady_clock::now() - real_start;
    stop_io_proc(a, pa);
    stop_io_proc(b, pb);

    EXPECT_EQ(host_time_ns(), 600'000'000'000ull);
    // Each device delivered its own rate's worth of frames, to within one callback.
    EXPECT_NEAR(static_cast<double>(fa.frames), 48000 * 1.0003 * 600, 512);
    // The expected totals are 28,808,640 and 28,791,360 frames. They lie 17,280 apart, far more
    // than the 512 allowed, so swapped or ignored clock errors would fail.
    EXPECT_NEAR(static_cast<double>(fb.frames), 48000 * 0.9997 * 600, 512);
    // The ratio is 600 ppm within one callback.
    const double expected_a = static_cast<double>(fb.frames) * (1.0003 / 0.9997);
    EXPECT_NEAR(static_cast<double>(fa.frames), expected_a, 512.0);
    // This bounds real time: ten simulated minutes must not take anywhere near ten minutes to run.
    EXPECT_LT(real_spent, 20s);
}

TEST_F(ManualClock, SampleTimesAdvanceOnTheDevicesOwnClock) {
    auto d = device("fast", {2}, {2});
    d.clock_ppm = 1000;  // 48048 frames per second of host time
    const ObjectId id = system->add_device(d);
    ProcLog log;
    const IoProcId proc = start_logging(id, log);
    system->advance(2s);
    stop_io_proc(id, proc);
    // Two seconds hold about 187 cycles of 512 frames, so the rate measured below rests on a long
    // span.
    ASSERT_GT(log.entries.size(), 100u);
    const auto& first = log.entries.front();
    const auto& last = log.entries.back();
    for (std::size_t i = 1; i < log.entries.size(); ++i) {
        // The clock error does not change the step in sample time. It changes how much host time a
        // step takes: 512 frames at 48048 per second last about 10.66 ms instead of 10.67.
        EXPECT_EQ(log.entries[i].output_time.sample_time - log.entries[i - 1].output_time.sample_time, 512.0);
    }
    // Sample time against host time runs at the device's actual rate.
    const double frames = last.output_time.sample_time - first.output_time.sample_time;
    const double seconds = static_cast<double>(last.output_time.host_time - first.output_time.host_time) / 1e9;
    EXPECT_NEAR(frames / seconds, 48048.0, 0.1);
    // Input was captured one block before the output plays; each cycle runs at its output
    // time.
    EXPECT_EQ(first.output_time.sample_time - first.input_time.sample_time, 512.0);
    EXPECT_EQ(first.now.host_time, first.output_time.host_time);
    EXPECT_LE(last.now.host_time, host_time_ns());
    EXPECT_EQ(first.input_buffers, 1u);
}

TEST_F(ManualClock, FramesPerCallbackFollowTheDescription) {
    auto seq = device("seq", {}, {1});
    // The sequence starts over after its last entry. One round is 20,320 frames and three seconds
    // are 144,000, so the six entries checked below, two full rounds, are sure to have run.
    seq.frames = sim::FramesPerCallback::sequence({256, 20000, 64});
    auto jit = device("jit", {}, {1});
    jit.frames = sim::FramesPerCallback::jitter(512, 100, 7);
    const ObjectId s = system->add_device(seq);
    const ObjectId j = system->add_device(jit);
    ProcLog ls, lj;
    const IoProcId ps = start_logging(s, ls);
    const IoProcId pj = start_logging(j, lj);
    system->advance(3s);
    stop_io_proc(s, ps);
    stop_io_proc(j, pj);
    ASSERT_GE(ls.entries.size(), 6u);
    const std::uint32_t expected[] = {256, 20000, 64};
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(ls.entries[i].frames, expected[i % 3]);
    std::set<std::uint32_t> sizes;
    for (const auto& e : lj.entries) {
        EXPECT_GE(e.frames, 412u);
        EXPECT_LE(e.frames, 612u);
        sizes.insert(e.frames);
    }
    // Three seconds give at least 235 callbacks even at the largest size of 612, so more than 20
    // different sizes is a modest demand that a constant size would still fail.
    EXPECT_GT(sizes.size(), 20u);
    // Consecutive outputs are contiguous whatever the sizes.
    for (std::size_t i = 1; i < lj.entries.size(); ++i) {
        EXPECT_EQ(lj.entries[i].output_time.sample_time,
                  lj.entries[i - 1].output_time.sample_time + lj.entries[i - 1].frames);
    }
}

TEST_F(ManualClock, SleepersOnOtherThreadsWakeInStepWithTheHoldersTime) {
    // While the clock is held, the poller's sleeps cannot push time forward; only this thread's
    // advance can.
    auto hold = system->hold_clock();
    std::vector<std::uint64_t> wakes;
    std::thread poller([&] {
        for (int i = 0; i < 10; ++i) {
            sleep_for(50ms);
            wakes.push_back(host_time_ns());
        }
    });
    // Time may move only once the poller is asleep. If advance ran first, the first sleep would
    // start late and every wake time would be shifted.
    EXPECT_TRUE(system->await_sleepers(1));
    EXPECT_EQ(host_time_ns(), 0u);  // the poller cannot move time while the test holds it
    system->advance(1s);
    // Ten sleeps of 50 ms end at 500 ms, within the second advanced, so the join returns. It also
    // makes wakes readable here without a lock.
    poller.join();
    ASSERT_EQ(wakes.size(), 10u);
    for (std::size_t i = 0; i < wakes.size(); ++i) {
        EXPECT_EQ(wakes[i], (i + 1) * 50'000'000ull);
    }
}

TEST_F(ManualClock, AThreadSleepingAloneDrivesTimeItself) {
    const ObjectId id = system->add_device(device("d", {}, {2}));
    ProcLog log;
    const IoProcId proc = start_logging(id, log);
    // Nobody holds the clock in this test, so the one sleeping thread carries time to the end of
    // its own sleep, and the device cycles due on the way run as well.
    std::thread sleeper([] { sleep_for(100ms); });
    sleeper.join();
    EXPECT_EQ(host_time_ns(), 100'000'000ull);
    // 100 ms at 48 kHz in 512-frame cycles: cycles at 0, 512, ... up to 4800.
    EXPECT_EQ(log.entries.size(), 10u);
    stop_io_proc(id, proc);
}

TEST_F(ManualClock, StoppingAStoppedProcIsHarmlessAndUnknownProcsAreRefused) {
    const ObjectId id = system->add_device(device("d", {}, {2}));
    ProcLog log;
    IoProcId proc = no_io_proc;
    ASSERT_EQ(create_io_proc(id, ProcLog::proc, &log, proc), status::ok);
    // The proc has been created but not started, and stopping it still answers ok.
    EXPECT_EQ(stop_io_proc(id, proc), status::ok);
    EXPECT_EQ(start_io_proc(id, proc), status::ok);
    EXPECT_EQ(start_io_proc(id, proc), status::ok);
    system->advance(20ms);
    EXPECT_EQ(stop_io_proc(id, proc), status::ok);
    EXPECT_EQ(stop_io_proc(id, proc), status::ok);
    const auto seen = log.entries.size();
    system->advance(20ms);
    // No callback may arrive after the stop, even though time moves on.
    EXPECT_EQ(log.entries.size(), seen);
    EXPECT_FALSE(system->is_running(id));
    EXPECT_EQ(destroy_io_proc(id, proc), status::ok);
    // The id is kept after the destroy, and using it again is reported as bad_io_proc.
    EXPECT_EQ(start_io_proc(id, proc), status::bad_io_proc);
    EXPECT_EQ(create_io_proc(4242, ProcLog::proc, &log, proc), status::bad_device);
}

TEST_F(ManualClock, SeveralProcsOnOneDeviceAreMixed) {
    const ObjectId id = system->add_device(device("d", {}, {1}, 64));
    // The lambda captures nothing, so it converts to a plain function pointer; its level comes in
    // through client.
    auto constant = [](ObjectId, const TimeStamp&, ConstBufferList, const TimeStamp&, BufferList output,
                       const TimeStamp&, void* client) -> Status {
        const float level = *static_cast<float*>(client);
        for (std::uint32_t i = 0; i < output[0].frames(); ++i) output[0].data[i] = level;
        return status::ok;
    };
    float quarter = 0.25f, half = 0.5f;
    IoProcId p1 = 0, p2 = 0;
    ASSERT_EQ(create_io_proc(id, constant, &quarter, p1), status::ok);
    ASSERT_EQ(create_io_proc(id, constant, &half, p2), status::ok);
    start_io_proc(id, p1);
    // No time passes between the two starts, so there is no cycle in which just one proc plays.
    start_io_proc(id, p2);
    system->advance(10ms);
    destroy_io_proc(id, p1);
    destroy_io_proc(id, p2);
    const auto played = system->recorded(id, 0);
    ASSERT_FALSE(played.empty());
    // 0.25, 0.5 and their sum are exact in binary floating point, so the mix can be compared for
    // equality.
    for (float s : played) EXPECT_EQ(s, 0.75f);
}

}  // namespace
}  // namespace sonmerith::hal
