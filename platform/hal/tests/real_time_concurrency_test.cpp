// The real-time clock: IO threads of their own, and the promise that stopping, destroying and
// removing return only when no callback is running. Each test frees the callback's state
// right after the call returns; under AddressSanitizer and ThreadSanitizer a callback that
// ran later would be reported.

#include "sim_fixtures.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace sonmerith::hal {
namespace {

using namespace std::chrono_literals;
using testing::device;

// Polls `done` in real time for up to thirty seconds (generous: sanitized, on busy cores).
template <typename Done>
bool eventually(Done done) {
    // The condition is looked at before the deadline, so one that already holds succeeds at once,
    // without a sleep.
    const auto give_up = std::chrono::steady_clock::now() + 30s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(200us);
    }
    return true;
}

// State a callback writes into; a callback still running when it is freed touches freed memory.
struct CallbackState {
    // Kept on the heap, so a write from a late callback lands in freed memory, where
    // AddressSanitizer can see it.
    std::vector<float> scratch = std::vector<float>(4096, 0.0f);
    std::atomic<int> calls{0};
    // True while a callback is in progress, which lets a test ask, once stop or removal has
    // returned, whether one was left midway.
    std::atomic<bool> inside{false};

    void work() {
        inside = true;
        // Long enough that a stop arriving mid-callback must really wait for it.
        const auto until = std::chrono::steady_clock::now() + 300us;
        float x = 0;
        while (std::chrono::steady_clock::now() < until) {
            for (auto& s : scratch) s = x++;
        }
        // Counted after the work and before `inside` is cleared, so a count of two means two
        // finished bodies of work. A thread that waits on the count may go on while a later
        // callback is already running, which is the overlap these tests want.
        calls.fetch_add(1);
        inside = false;
    }

    static Status io(ObjectId, const TimeStamp&, ConstBufferList, const TimeStamp&, BufferList, const TimeStamp&,
                     void* client) {
        static_cast<CallbackState*>(client)->work();
        return status::ok;
    }
    static Status render(void* client, std::uint32_t&, const TimeStamp&, std::uint32_t, std::uint32_t, BufferList) {
        static_cast<CallbackState*>(client)->work();
        return status::ok;
    }
};

class RealTimeConcurrency : public ::testing::Test {
protected:
    std::shared_ptr<sim::System> system =
        std::make_shared<sim::System>(sim::SystemOptions{sim::ClockMode::real_time, {}, {}});
    // The free functions such as create_io_proc take no system argument, so this one is installed
    // for them. Members are destroyed in reverse order, so the installation ends before the
    // fixture lets go of the system.
    ScopedBackend installed{system};
    ObjectId fast = system->add_device(device("fast", {2}, {2}, 64));

    RealTimeConcurrency() { system->set_recording(); }
};

TEST_F(RealTimeConcurrency, CallbackStateCanBeFreedRightAfterStop) {
    for (int round = 0; round < 20; ++round) {
        auto state = std::make_unique<CallbackState>();
        IoProcId proc = 0;
        ASSERT_EQ(create_io_proc(fast, CallbackState::io, state.get(), proc), status::ok);
        ASSERT_EQ(start_io_proc(fast, proc), status::ok);
        // Waits for two, three or four calls depending on the round, so that the stop does not
        // follow the same call each time.
        ASSERT_TRUE(eventually([&] { return state->calls >= 2 + round % 3; }));
        ASSERT_EQ(stop_io_proc(fast, proc), status::ok);
        EXPECT_FALSE(state->inside);
        // Freed while the proc still exists and holds the pointer: from here on neither the
        // stopped proc nor its destruction may call back.
        state.reset();
        ASSERT_EQ(destroy_io_proc(fast, proc), status::ok);
    }
}

TEST_F(RealTimeConcurrency, CallbackStateCanBeFreedRightAfterDestroy) {
    for (int round = 0; round < 20; ++round) {
        auto state = std::make_unique<CallbackState>();
        IoProcId proc = 0;
        ASSERT_EQ(create_io_proc(fast, CallbackState::io, state.get(), proc), status::ok);
        ASSERT_EQ(start_io_proc(fast, proc), status::ok);
        ASSERT_TRUE(eventually([&] { return state->calls >= 1 + round % 4; }));
        // No stop comes first, so destroying a running proc must itself end the calls and wait for
        // one in progress.
        ASSERT_EQ(destroy_io_proc(fast, proc), status::ok);
        state.reset();
    }
}

TEST_F(RealTimeConcurrency, TwoDevicesStopIndependently) {
    const ObjectId other = system->add_device(device("other", {}, {2}, 96));
    auto a = std::make_unique<CallbackState>();
    auto b = std::make_unique<CallbackState>();
    IoProcId pa = 0, pb = 0;
    ASSERT_EQ(create_io_proc(fast, CallbackState::io, a.get(), pa), status::ok);
    ASSERT_EQ(create_io_proc(other, CallbackState::io, b.get(), pb), status::ok);
    start_io_proc(fast, pa);
    start_io_proc(other, pb);
    ASSERT_TRUE(eventually([&] { return a->calls >= 3 && b->calls >= 3; }));
    stop_io_proc(fast, pa);
    a.reset();
    // Taken after the first device's proc has stopped and its state is gone, so the calls waited
    // for next are new ones. With 5 here, the wait ends at 8.
    const int before = b->calls;
    ASSERT_TRUE(eventually([&] { return b->calls > before + 2; }));  // the other one goes on
    // Destroyed while running, unlike the proc on the first device, which was stopped earlier and
    // is destroyed last.
    destroy_io_proc(other, pb);
    b.reset();
    destroy_io_proc(fast, pa);
}

TEST_F(RealTimeConcurrency, UnitStateCanBeFreedRightAfterStop) {
    for (int round = 0; round < 10; ++round) {
        auto state = std::make_unique<CallbackState>();
        UnitId unit = no_unit;
        ASSERT_EQ(unit_create(UnitKind::device_output, unit), status::ok);
        // Points the unit at the fixture's device; 4 is the size in bytes of the id passed.
        ASSERT_EQ(unit_write_property(unit, {unit_property::current_device}, 4, &fast), status::ok);
        ASSERT_EQ(unit_set_render_callback(unit, CallbackState::render, state.get()), status::ok);
        ASSERT_EQ(unit_initialize(unit), status::ok);
        ASSERT_EQ(unit_start(unit), status::ok);
        ASSERT_TRUE(eventually([&] { return state->calls >= 2; }));
        ASSERT_EQ(unit_stop(unit), status::ok);
        // The unit is stopped but not yet disposed of, and still holds this pointer, so disposing
        // of it must not render once more.
        state.reset();
        ASSERT_EQ(unit_dispose(unit), status::ok);
    }
}

TEST_F(RealTimeConcurrency, AProcThatStopsItselfIsNotCalledAgain) {
    struct SelfStopping {
        ObjectId device;
        IoProcId proc = 0;
        std::atomic<int> calls{0};
        static Status io(ObjectId, const TimeStamp&, ConstBufferList, const TimeStamp&, BufferList, const TimeStamp&,
                         void* client) {
            auto* s = static_cast<SelfStopping*>(client);
            // fetch_add returns the count before this call, so 2 means the third call. Stopping
            // from inside the callback cannot wait for that callback to end, or it would wait for
            // itself.
            if (s->calls.fetch_add(1) == 2) {
                EXPECT_EQ(stop_io_proc(s->device, s->proc), status::ok);
                // Destroying is refused while the proc's own callback is running, so the test
                // destroys it from its own thread at the end.
                EXPECT_EQ(destroy_io_proc(s->device, s->proc), status::illegal_operation);
            }
            return status::ok;
        }
    } self{fast};
    // The id is written into `self` before the start, so the callback finds it there when it stops
    // itself.
    ASSERT_EQ(create_io_proc(fast, SelfStopping::io, &self, self.proc), status::ok);
    ASSERT_EQ(start_io_proc(fast, self.proc), status::ok);
    ASSERT_TRUE(eventually([&] { return self.calls >= 3; }));
    // The count reaches three before the callback has called stop, so the count alone does not
    // show that the stop took effect.
    ASSERT_TRUE(eventually([&] { return !system->is_running(fast); }));
    // The device runs on for another client, and none of its cycles calls the stopped proc.
    CallbackState other;
    IoProcId other_proc = 0;
    ASSERT_EQ(create_io_proc(fast, CallbackState::io, &other, other_proc), status::ok);
    ASSERT_EQ(start_io_proc(fast, other_proc), status::ok);
    ASSERT_TRUE(eventually([&] { return other.calls >= 3; }));
    ASSERT_EQ(stop_io_proc(fast, other_proc), status::ok);
    EXPECT_EQ(destroy_io_proc(fast, other_proc), status::ok);
    // Checked after another client has had at least three calls on the same device, which gives a
    // proc wrongly kept running time to be called a fourth time.
    EXPECT_EQ(self.calls, 3);
    EXPECT_EQ(destroy_io_proc(fast, self.proc), status::ok);
}

TEST_F(RealTimeConcurrency, ListenerStateCanBeFreedRightAfterRemoval) {
    for (int round = 0; round < 5; ++round) {
        auto state = std::make_unique<CallbackState>();
        // Without captures the lambda converts to a plain function pointer; the same function and
        // client are passed again to remove the listener.
        auto listener = [](ObjectId, std::span<const PropertyAddress>, void* client) -> Status {
            static_cast<CallbackState*>(client)->work();
            return status::ok;
        };
        ASSERT_EQ(add_listener(fast, {selector::nominal_rate}, listener, state.get()), status::ok);
        // Alternates 44100 and 48000, so no round sets the rate that the round before it left,
        // which would be no change to report.
        system->change_rate_from_outside(fast, round % 2 == 0 ? 44100 : 48000);
        // Being inside is enough, so the removal may arrive while the listener is still working
        // and then has to wait for it.
        ASSERT_TRUE(eventually([&] { return state->calls >= 1 || state->inside; }));
        ASSERT_EQ(remove_listener(fast, {selector::nominal_rate}, listener, state.get()), status::ok);
        EXPECT_FALSE(state->inside);
        state.reset();
    }
}

TEST_F(RealTimeConcurrency, DefaultOutputChangesWhileEverythingRuns) {
    const ObjectId a = system->add_device(device("a", {2}, {2}, 48));
    const ObjectId b = system->add_device(device("b", {2}, {2}, 80));
    // The two paths cross: each device's output reaches the other's input 100 frames later, so
    // both devices' cycles are tied together while the default moves.
    system->add_acoustic_path({a, 0, b, 0, 100, 1.0f});
    system->add_acoustic_path({b, 0, a, 1, 100, 1.0f});
    // At 48000 Hz this is ten seconds of sound, far more than the loop below needs, so the player
    // does not run dry during the switches.
    system->start_test_player({std::vector<float>(480000, 0.25f)});
    auto state = std::make_unique<CallbackState>();
    IoProcId proc = 0;
    ASSERT_EQ(create_io_proc(b, CallbackState::io, state.get(), proc), status::ok);
    ASSERT_EQ(start_io_proc(b, proc), status::ok);
    for (int i = 0; i < 20; ++i) {
        // Even rounds choose the first device and odd rounds the second, so the default moves
        // under a running player. Reading recordings and counters in between puts this thread in
        // competition with the IO threads.
        system->set_default_output_from_outside(i % 2 == 0 ? a : b);
        std::this_thread::sleep_for(2ms);
        (void)system->recorded(a, 0);
        (void)system->counters(b);
    }
    system->stop_test_player();
    // This proc keeps its device running whichever device is the default, so its state may be
    // freed only after this returns.
    ASSERT_EQ(destroy_io_proc(b, proc), status::ok);
    state.reset();
    // Thread timing decides how much each device records, so the test asks for sound on either of
    // them and not on a given one.
    EXPECT_GT(system->recorded(a, 0).size() + system->recorded(b, 0).size(), 0u);
}

// The manual clock driven from several threads at once.
TEST(ManualClockConcurrency, SleepersOnManyThreadsKeepTimeConsistent) {
    auto system = std::make_shared<sim::System>();
    ScopedBackend installed{system};
    const ObjectId d = system->add_device(device("d", {1}, {1}, 128));
    auto state = std::make_unique<CallbackState>();
    IoProcId proc = 0;
    ASSERT_EQ(create_io_proc(d, CallbackState::io, state.get(), proc), status::ok);
    ASSERT_EQ(start_io_proc(d, proc), status::ok);
    std::vector<std::thread> threads;
    std::atomic<bool> backwards{false};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            std::uint64_t last = 0;
            for (int i = 0; i < 50; ++i) {
                // This is the library's own sleep on the simulated clock, not the standard one.
                // The four threads sleep 1, 2, 3 and 4 ms at a time, so their wake-ups interleave.
                sleep_for(std::chrono::milliseconds(1 + t));
                const auto now = host_time_ns();
                // Each thread compares its own successive readings, which must not go back even
                // when another thread has moved the clock in between.
                if (now < last) backwards = true;
                last = now;
            }
        });
    }
    for (auto& t : threads) t.join();
    ASSERT_EQ(stop_io_proc(d, proc), status::ok);
    state.reset();
    EXPECT_FALSE(backwards);
    // The slowest thread sleeps 50 times 4 ms, so at least 200 ms of simulated time must have
    // passed once all are joined.
    EXPECT_GE(host_time_ns(), 200'000'000u);
    destroy_io_proc(d, proc);
}

}  // namespace
}  // namespace sonmerith::hal
