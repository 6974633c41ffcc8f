/*
 * Judges the drift bridge by its slot, then a recorded fault, then its output device's alive
 * property.
 */
#include "sonmerith/audio/bridge_liveness.hpp"

#include "sonmerith/audio/aggregate_bridge.hpp"
#include "sonmerith/audio/bridge_health.hpp"
#include "sonmerith/hal/hal.hpp"

#include <cstdint>

namespace sonmerith::audio {

BridgeLiveness systemwide_bridge_alive() {
    if (use_legacy_systemwide()) return BridgeLiveness::Undetermined;
    return drift_bridge_liveness(drift_bridge_slot());
}

BridgeLiveness drift_bridge_liveness(DriftBridgeSlot& slot) {
    auto guard = slot.try_lock();
    // A busy or empty slot proves no failure, so it is not Dead.
    if (!guard || !**guard) return BridgeLiveness::Undetermined;
    if (systemwide_bridge_fault()) return BridgeLiveness::Dead;
    const auto alive = hal::read_value<std::uint32_t>((**guard)->output_device, {hal::selector::alive});
    // A failed read counts as Dead, just like a reported 0.
    return alive && *alive != 0 ? BridgeLiveness::Alive : BridgeLiveness::Dead;
}

}  // namespace sonmerith::audio
