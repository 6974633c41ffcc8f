// The host drives the device's IO cycle from its zero time stamps: a client plays a known signal
// to the output stream and another records the input stream.

#include "plugin_fixture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace sonmerith::driver_test {
namespace {

using pluginhost::DeviceIo;
using pluginhost::IoCycle;

constexpr std::uint32_t kCycleFrames = 512;

// A known signal: distinct, exactly representable samples.
float signal_left(std::uint64_t frame) {
    return static_cast<float>(std::sin(0.01 * frame) * 0.5 + 0.001 * (frame % 7));
}
float signal_right(std::uint64_t frame) { return -0.75f * signal_left(frame + 3); }

struct Rig {
    std::vector<float> played;  // interleaved
    std::vector<float> recorded;
    std::vector<IoCycle> cycles;
    std::uint64_t next_frame = 0;
};

void start_rig(DeviceIo& io, Rig& rig) {
    ASSERT_EQ(io.start(
                  1,
                  [&rig](const IoCycle& cycle, std::span<const float>, std::span<float> output) {
                      rig.cycles.push_back(cycle);
                      for (std::uint32_t i = 0; i < cycle.frames; ++i) {
                          output[2 * i] = signal_left(rig.next_frame);
                          output[2 * i + 1] = signal_right(rig.next_frame);
                          rig.played.push_back(output[2 * i]);
                          rig.played.push_back(output[2 * i + 1]);
                          ++rig.next_frame;
                      }
                  },
                  /*reads_input=*/false, /*writes_output=*/true),
              SPLUG_OK);
    ASSERT_EQ(io.start(
                  2,
                  [&rig](const IoCycle&, std::span<const float> input, std::span<float>) {
                      rig.recorded.insert(rig.recorded.end(), input.begin(), input.end());
                  },
                  /*reads_input=*/true, /*writes_output=*/false),
              SPLUG_OK);
}

// The first recorded frame that is not silence.
std::size_t first_sound(const std::vector<float>& recorded) {
    for (std::size_t i = 0; i < recorded.size(); ++i) {
        if (recorded[i] != 0.0f) return i / 2;
    }
    return recorded.size() / 2;
}

TEST(HostIoCycle, PlayedSignalComesBackBitExactAtLeast2048FramesLater) {
    LoadedPlugIn plugin;
    DeviceIo& io = plugin.host().device_io(kDevice);
    io.set_frames_per_cycle(kCycleFrames);
    Rig rig;
    start_rig(io, rig);
    const std::uint64_t anchor = plugin.clock().now();

    // Two seconds of host time, in uneven steps.
    const std::uint64_t total = plugin.ticks_for_frames(2 * 44100, 44100.0);
    std::uint64_t moved = 0;
    for (std::uint64_t step = 0; moved < total; ++step) {
        const std::uint64_t ticks = plugin.ticks_for_frames(300 + 97 * (step % 5), 44100.0);
        plugin.clock().advance(ticks);
        moved += ticks;
        io.run_due_cycles();
    }
    const std::size_t cycles_due = static_cast<std::size_t>(2 * 44100 / kCycleFrames);
    ASSERT_GE(rig.cycles.size(), cycles_due - 1);
    ASSERT_LE(rig.cycles.size(), cycles_due + 1);

    // Cycles follow each other on the device timeline, placed by the zero time stamps.
    const double ticks_per_frame = 1e9 / 44100.0 * 3.0 / 125.0;
    for (std::size_t i = 0; i < rig.cycles.size(); ++i) {
        const IoCycle& cycle = rig.cycles[i];
        EXPECT_EQ(cycle.main_time.sample_time, static_cast<double>(i * kCycleFrames));
        EXPECT_NEAR(static_cast<double>(cycle.main_time.host_time - anchor),
                    cycle.main_time.sample_time * ticks_per_frame, 2.0)
            << "within the truncation of the zero time stamp and of the cycle's own";
    }

    const std::size_t delay = first_sound(rig.recorded);
    EXPECT_GE(delay, 2048U);
    ASSERT_LT(delay, rig.recorded.size() / 2);
    const std::vector<float> came_back(rig.recorded.begin() + static_cast<std::ptrdiff_t>(2 * delay),
                                       rig.recorded.end());
    const std::vector<float> sent(rig.played.begin(),
                                  rig.played.begin() + static_cast<std::ptrdiff_t>(came_back.size()));
    EXPECT_EQ(came_back, sent) << "bit-exact";

    // The zero time stamps moved on one period of 16384 frames at a time.
    const auto stamp = io.zero_time_stamp();
    ASSERT_TRUE(stamp);
    EXPECT_EQ(stamp->sample_time, 16384.0 * std::floor(2 * 44100 / 16384.0));
}

}  // namespace
}  // namespace sonmerith::driver_test
