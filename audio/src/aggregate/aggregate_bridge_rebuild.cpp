#include "aggregate/aggregate_bridge_rebuild.hpp"

#include "aggregate/aggregate_bridge_slot.hpp"
#include "bridge/bridge_health_writers.hpp"
#include "sonmerith/hal/hal.hpp"

#include <cmath>
#include <exception>
#include <thread>

namespace sonmerith::audio::aggregate {
namespace {

bool start_detached_thread(void (*body)()) {
    try {
        std::thread([body] {
            try {
                body();
            } catch (...) {
                // A failed rebuild leaves the bridge as the slot holds it; the watchdog judges.
            }
        }).detach();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

std::atomic<RebuildThreadStarter> rebuild_thread_starter{start_detached_thread};

// Holds the running engine in level-matched bypass for a rate it was not built for.
void pause_correction(Bridge& bridge, double new_rate) {
    sonmerith_engine_set_bypass(bridge.engine.get(), 1);  // the remembered bypass stays as it is
    set_engine_degradation(EngineDegradation::RateRebuildFailed);
    (void)hal::start_io_proc(bridge.aggregate, bridge.callback_id);
    write_line(bridge,
               "[sonmerith systemwide] rate→" + rate_text(new_rate) +
                   " Hz: profile reload failed; correction PAUSED — previous engine held in matched-dry bypass at " +
                   rate_text(bridge.rate) + " Hz until it rebuilds (turn Correction on)");
    bridge.rate = new_rate;
}

}  // namespace

RebuildThreadStarter replace_rebuild_thread_starter(RebuildThreadStarter starter) {
    return rebuild_thread_starter.exchange(starter);
}

hal::Status rate_listener(hal::ObjectId, std::span<const hal::PropertyAddress>, void*) {
    if (REBUILD_IN_FLIGHT.exchange(true)) return hal::status::ok;
    // Without a thread nothing would ever clear the flag again, and no later rate change
    // would be followed.
    if (!rebuild_thread_starter.load()(rebuild_for_current_rate)) REBUILD_IN_FLIGHT.store(false);
    return hal::status::ok;
}

void rebuild_for_current_rate() {
    hal::sleep_for(kRebuildSettle);
    // Notifications that came during the wait are merged into this rebuild; from here on a new
    // one starts another thread, which waits for this one at the slot.
    REBUILD_IN_FLIGHT.store(false, std::memory_order_release);

    auto slot = bridge_slot().lock_anyway();
    if (!slot->has_value() || (*slot)->engine == nullptr) return;
    Bridge& bridge = **slot;

    const double new_rate = aggregate_rate(bridge.aggregate);
    if (std::abs(new_rate - bridge.rate) < 1.0) return;

    // The old engine may be replaced only while no cycle can be using it; when the callback
    // cannot be stopped it keeps the old engine, held in bypass.
    if (hal::stop_io_proc(bridge.aggregate, bridge.callback_id) != hal::status::ok) {
        pause_correction(bridge, new_rate);
        return;
    }
    auto engine = load_engine(*bridge.profile_file, new_rate);
    if (!engine) {
        pause_correction(bridge, new_rate);
        return;
    }
    push_live_values(engine->get(), bridge.live);
    set_trim_ceiling_db(sonmerith_engine_get_bypass_trim_max_db(engine->get()));
    install_engine(bridge, std::move(*engine));
    bridge.rate = new_rate;
    set_engine_degradation(std::nullopt);
    (void)hal::start_io_proc(bridge.aggregate, bridge.callback_id);
    write_line(bridge, "[sonmerith systemwide] rebuilt engine for " + rate_text(new_rate) + " Hz");
}

}  // namespace sonmerith::audio::aggregate
