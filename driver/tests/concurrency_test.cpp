// The plug-in called from several threads at once, as the audio server calls it: an IO thread
// runs cycles while others read and write properties, ask for zero time stamps and change the
// rate through the host.

#include "plugin_fixture.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace sonmerith::driver_test {
namespace {

// Four threads share one loaded plug-in. What they read meanwhile is mostly ignored; the checks
// come after all have finished.
TEST(DriverConcurrency, PropertiesRateChangesAndIOFromSeveralThreads) {
    LoadedPlugIn plugin;
    auto& host = plugin.host();
    auto& io = host.device_io(kDevice);
    io.set_frames_per_cycle(256);
    // Atomic because the IO callback counts on io_thread while the test body reads the total.
    std::atomic<std::uint64_t> heard{0};
    ASSERT_EQ(io.start(1,
                       [&](const pluginhost::IoCycle&, std::span<const float> input, std::span<float> output) {
                           // Each cycle plays a constant 0.5, so a non-zero input sample can only
                           // be output that came back through the loopback.
                           for (float& sample : output) sample = 0.5f;
                           for (const float sample : input) {
                               if (sample != 0.0f) heard.fetch_add(1, std::memory_order_relaxed);
                           }
                       }),
              SPLUG_OK);

    std::atomic<bool> done{false};
    std::atomic<bool> rates_done{false};
    // The cycles run until every rate change has come, however the threads are scheduled.
    std::thread io_thread([&] {
        // At least 400 cycles, then as many more as the rate changes need.
        for (int cycle = 0; cycle < 400 || !rates_done; ++cycle) {
            // The step stays 256 frames at 44100 Hz whatever the current rate; at 96000 Hz it
            // spans about 557 frames, so more than one cycle can come due.
            plugin.clock().advance(plugin.ticks_for_frames(256, 44100.0));
            io.run_due_cycles();
        }
        // Ends the properties and stamps threads, and comes after rates_done, so they keep running
        // through every rate change.
        done = true;
    });
    std::thread properties([&] {
        std::uint32_t flip = 0;
        while (!done) {
            flip ^= 1;
            host.write(5, address(four_cc("lcsv")), flip ? 0.25f : 0.75f);
            host.write(6, address(four_cc("bcvl")), flip);
            // Writes only 1, so the box stays acquired and the device stays listed.
            host.write(2, address(four_cc("bxon")), std::uint32_t{1});
            (void)host.read<std::uint32_t>(kDevice, address(four_cc("goin")));
            (void)host.read<splug_stream_format>(8, address(four_cc("sfmt")));
            (void)host.read_list<splug_object_id>(1, address(four_cc("dev#")));
            (void)read_text(host, 2, four_cc("lnam"));
        }
    });
    std::thread rates([&] {
        double rate = 48000.0;
        // The rates alternate 48000, 96000 and so on from a start of 44100, so every write differs
        // from the current rate and ends at 96000.
        for (int change = 0; change < 6; ++change) {
            host.write(kDevice, address(four_cc("nsrt")), rate);
            // Lets the requested change finish before the next one is written.
            host.wait_until_idle();
            rate = rate == 48000.0 ? 96000.0 : 48000.0;
        }
        rates_done = true;
    });
    std::thread stamps([&] {
        double sample_time = 0;
        std::uint64_t host_time = 0;
        std::uint64_t seed = 0;
        while (!done) {
            plugin.calls().get_zero_time_stamp(plugin.driver(), kDevice, 0, &sample_time, &host_time, &seed);
        }
    });
    io_thread.join();
    properties.join();
    rates.join();
    stamps.join();
    // With the threads gone, waits for work still queued at the host, so the list of changes is
    // complete when it is read.
    host.wait_until_idle();

    EXPECT_GT(heard.load(), 0U) << "the loopback carried sound through it all";
    for (const auto& change : host.configuration_changes()) EXPECT_EQ(change.result, SPLUG_OK);
    EXPECT_EQ(host.read<std::uint32_t>(kDevice, address(four_cc("goin"))), 1U);
}

}  // namespace
}  // namespace sonmerith::driver_test
