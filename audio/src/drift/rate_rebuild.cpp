#include "drift/rate_rebuild.hpp"

#include "bridge/bridge_health_writers.hpp"
#include "devices/sample_rate.hpp"
#include "drift/bridge_slot.hpp"
#include "sonmerith/core/float_text.hpp"
#include "sonmerith/hal/hal.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace sonmerith::audio::drift {
namespace {

using namespace std::chrono_literals;

constexpr auto kSettleDelay = 400ms;
constexpr auto kStopPause = 50ms;

struct ThreadCount {
    std::mutex mutex;
    std::condition_variable idle;
    std::uint64_t started = 0;
    std::uint64_t running = 0;
};

ThreadCount& threads() {
    static auto* const count = new ThreadCount();  // outlives every detached thread
    return *count;
}

void thread_finished() {
    auto& t = threads();
    std::lock_guard lock(t.mutex);
    if (--t.running == 0) t.idle.notify_all();
}

std::string rate_text(double rate_hz) { return core::plain_decimal_text(rate_hz); }

// The callbacks stay stopped; the watchdog finds the bridge dead and reverts.
void leave_stopped(const DriftBridge& bridge, double new_rate) {
    record_unsupported_rate(new_rate);
    bridge.log(
        fmt::format("[sonmerith drift] rate→{} Hz: Sonmerith Audio cannot run at this rate — IOProcs left "
                    "stopped; the executor reverts on its next poll",
                    rate_text(new_rate)));
}

// The old engine, built for the old rate, passes the sound through level-matched until a
// rebuild succeeds.
void pause_correction(DriftBridge& bridge, double new_rate) {
    if (SonmerithEngine* engine = bridge.engine()) sonmerith_engine_set_bypass(engine, 1);
    set_engine_degradation(EngineDegradation::RateRebuildFailed);
    bridge.log(
        fmt::format("[sonmerith drift] rate→{} Hz: correction PAUSED — engine held in matched-dry bypass at {} "
                    "Hz until it rebuilds (turn Correction on)",
                    rate_text(new_rate), rate_text(bridge.rate)));
}

// Rebuilds the engine for the new rate while both callbacks are stopped. Answers the mode
// word of the re-anchor line.
const char* rebuild_engine(DriftBridge& bridge, double new_rate) {
    if (bridge.engine() == nullptr) return "drift-only";
    if (!bridge.profile_path) {
        bridge.log(
            fmt::format("[sonmerith drift] rate→{} Hz: no retained profile path to rebuild from", rate_text(new_rate)));
        pause_correction(bridge, new_rate);
        return "correction PAUSED — engine rebuild failed";
    }
    auto built = build_engine(bridge.profile_path, bridge.live.intensity, new_rate);
    if (!built) {
        bridge.log(fmt::format("[sonmerith drift] rate→{} Hz: engine rebuild failed ({})", rate_text(new_rate),
                               core::debug_form(built.error())));
        pause_correction(bridge, new_rate);
        return "correction PAUSED — engine rebuild failed";
    }
    // No callback runs: the old engine can go at once.
    EngineHandle old(bridge.consumer->engine.exchange(built->release()));
    push_live_values(bridge.engine(), bridge.live);
    set_engine_degradation(std::nullopt);
    return "engine rebuilt";
}

void rebuild_locked(DriftBridge& bridge) {
    const double new_rate = nominal_rate_or_48k(bridge.output_device);
    if (std::abs(new_rate - bridge.rate) < 1.0) return;

    bridge.stop_callbacks();
    bridge.release_parked_engines();
    hal::sleep_for(kStopPause);

    const auto standard_rate = matched_standard_rate(new_rate);
    if (!standard_rate || !force_device_sample_rate(bridge.virtual_device, *standard_rate)) {
        leave_stopped(bridge, new_rate);
        return;
    }
    const char* mode = rebuild_engine(bridge, new_rate);

    bridge.rate = new_rate;
    ConsumerState& consumer = *bridge.consumer;
    reset_drift_tracking(consumer);
    consumer.priming = true;
    consumer.ring->recenter(0);
    bridge.start_callbacks();
    bridge.log(fmt::format("[sonmerith drift] re-anchored for {} Hz ({})", rate_text(new_rate), mode));
}

void start_rebuild_thread() {
    auto& t = threads();
    {
        std::lock_guard lock(t.mutex);
        ++t.started;
        ++t.running;
    }
    try {
        std::thread([] {
            try {
                rebuild_for_current_rate();
            } catch (...) {
                // A failed rebuild leaves the bridge as the slot holds it; the watchdog judges.
            }
            thread_finished();
        }).detach();
    } catch (...) {
        thread_finished();
        throw;
    }
}

}  // namespace

hal::Status rate_listener(hal::ObjectId, std::span<const hal::PropertyAddress>, void*) noexcept {
    if (REBUILD_IN_FLIGHT.exchange(true)) return 0;  // a rebuild is already waiting
    try {
        start_rebuild_thread();
    } catch (...) {
        // Without a thread this change is not followed, but the next one must be.
        REBUILD_IN_FLIGHT.store(false, std::memory_order_release);
    }
    return 0;
}

void rebuild_for_current_rate() {
    hal::sleep_for(kSettleDelay);
    REBUILD_IN_FLIGHT.store(false, std::memory_order_release);

    auto slot = drift_bridge_slot().lock_anyway();
    if (*slot) rebuild_locked(**slot);
}

RateRebuildThreads rate_rebuild_threads() {
    auto& t = threads();
    std::lock_guard lock(t.mutex);
    return {t.started, t.running};
}

void wait_for_rate_rebuilds() {
    auto& t = threads();
    std::unique_lock lock(t.mutex);
    t.idle.wait(lock, [&] { return t.running == 0; });
}

}  // namespace sonmerith::audio::drift
