/*
 * Drives session handles from two sides: the public starts and stops on simulated devices, and
 * bare workers registered directly. The meter, noise and centering starts each give a handle, and
 * one common stop takes them all, so the tests check what that stop ends and what it answers the
 * second time. A worker is started on its session first and the session is then moved into the
 * registry, which gives out the handle. The stop flag is shared between session and worker, and
 * polling it is how the bare workers come to an end.
 */
#include "sonmerith/audio/session.hpp"
#include "measure_rig.hpp"
#include "sonmerith/audio/centering_loop.hpp"
#include "sonmerith/audio/mic_meter.hpp"
#include "sonmerith/audio/pink_noise.hpp"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <thread>

namespace sonmerith::audio {
namespace {

using namespace std::chrono_literals;

core::AudioError no_such_handle(std::uint32_t handle) {
    return core::AudioError::device_not_found("playback handle " + std::to_string(handle));
}

class Sessions : public test::MeasureRig {};

TEST_F(Sessions, HandlesCountUpAcrossKindsAndAnyStopEndsAnyKind) {
    test::Received<core::MeterReading> readings;
    test::Received<core::CenteringCapture> captures;
    const auto meter = start_mic_meter("usb.mic", 0, [&](const core::MeterReading& r) { readings.add(r); });
    const auto noise = play_pink_noise("usb.speakers", test::kLeftSpeaker, test::kRightSpeaker);
    const CenteringRoute route{"usb.mic", "usb.speakers", 1, 0, 1};
    const auto centering = start_centering(route, test::wav_bytes(test::log_sweep(14400)),
                                           [&](const core::CenteringCapture& c) { captures.add(c); });
    ASSERT_TRUE(meter && noise && centering);
    // Exact steps of one, not merely different values: the three kinds draw from one count, so a
    // meter with handle 5 is followed by noise 6 and centering 7.
    EXPECT_EQ(noise->handle, meter->handle + 1);
    EXPECT_EQ(centering->handle, meter->handle + 2);

    // The centering loop's handle given to the stop: it returns once the loop's thread ended.
    ASSERT_TRUE(stop_mic_meter(centering->handle));
    // Taken right after the stop returned, so a capture delivered later would raise the size above
    // this number.
    const std::size_t delivered = captures.size();
    // The noise's handle: the speakers fall silent.
    ASSERT_TRUE(system->is_running(speakers_));
    // The centering route names these speakers too, so the check before this stop shows that
    // ending the loop left the noise playing.
    ASSERT_TRUE(stop_mic_meter(noise->handle));
    EXPECT_FALSE(system->is_running(speakers_));
    // The meter's, from the same stop.
    ASSERT_TRUE(stop_mic_meter(meter->handle));
    const std::size_t read = readings.size();
    // Moves the manual clock on by two seconds, time in which a meter or loop that was still alive
    // would deliver more.
    system->advance(2s);
    EXPECT_EQ(captures.size(), delivered);
    EXPECT_EQ(readings.size(), read);
    EXPECT_FALSE(system->is_running(mic_));
    EXPECT_EQ(live_units(), 0);

    for (const auto handle : {meter->handle, noise->handle, centering->handle}) {
        const auto again = stop_mic_meter(handle);
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error(), no_such_handle(handle));
        EXPECT_EQ(display(again.error()), "audio device not found: playback handle " + std::to_string(handle));
    }
}

TEST_F(Sessions, AnUnknownHandleChangesNothing) {
    const auto noise = play_pink_noise("usb.speakers", 0, 1);
    ASSERT_TRUE(noise);
    const std::uint32_t unknown = noise->handle + 1000;
    EXPECT_EQ(stop_mic_meter(unknown).error(), no_such_handle(unknown));
    EXPECT_TRUE(system->is_running(speakers_));
    EXPECT_TRUE(stop_mic_meter(noise->handle));
}

TEST(SessionWorkers, TheStopSetsTheFlagAndWaitsForTheWorkerHoweverItEnds) {
    for (const bool throws : {false, true}) {
        Session session;
        std::atomic<bool> finished{false};
        // The worker gets its own copy of the stop pointer because the session is moved into the
        // registry while the worker may already be running.
        ASSERT_TRUE(start_worker(session, [&finished, throws, stop = session.stop] {
            while (!stop->load()) std::this_thread::yield();
            // Set before the throw, so in both rounds it proves that the worker left its loop. A
            // stop that returned without waiting could still find it false.
            finished = true;
            if (throws) throw std::runtime_error("the sink went away");
        }));
        const std::uint32_t handle = register_session(std::move(session));
        ASSERT_TRUE(stop_handle(handle));
        EXPECT_TRUE(finished) << "throws: " << throws;
    }
}

TEST(SessionRegistryConcurrency, ConcurrentStartsGetDistinctHandlesAndEachStopsOnce) {
    constexpr int kThreads = 8;
    constexpr int kEach = 50;
    // The outer vector has its full size before the threads start and each thread appends only to
    // its own inner vector, so no lock is needed.
    std::vector<std::vector<std::uint32_t>> handles(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&handles, t] {
            for (int i = 0; i < kEach; ++i) {
                Session session;
                EXPECT_TRUE(start_worker(session, [stop = session.stop] {
                    while (!stop->load()) std::this_thread::yield();
                }));
                handles[static_cast<std::size_t>(t)].push_back(register_session(std::move(session)));
                // Odd rounds stop the handle of the round before. With 50 rounds, a thread stops
                // its handles 0, 2, up to 48 and leaves 25 running for the loop after the joins.
                if (i % 2 == 1) {
                    // Stop the one before, while other threads register and stop theirs.
                    EXPECT_TRUE(stop_handle(handles[static_cast<std::size_t>(t)][static_cast<std::size_t>(i - 1)]));
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    std::set<std::uint32_t> distinct;
    for (std::size_t t = 0; t < handles.size(); ++t) {
        for (std::size_t i = 0; i < handles[t].size(); ++i) {
            distinct.insert(handles[t][i]);
            const auto stopped = stop_handle(handles[t][i]);
            // Even positions were stopped by their own thread and must now be refused; odd ones
            // are still registered and stop here for the first time.
            EXPECT_EQ(stopped.has_value(), i % 2 == 1) << handles[t][i];
        }
    }
    EXPECT_EQ(distinct.size(), std::size_t{kThreads * kEach});
}

}  // namespace
}  // namespace sonmerith::audio
