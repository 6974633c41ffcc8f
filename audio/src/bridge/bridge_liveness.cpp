/*
 * Answers whether the systemwide bridge still works. A drift bridge is judged from its slot: a
 * recorded fault makes it dead before the output device is even asked.
 */
#include "sonmerith/audio/bridge_liveness.hpp"

#include "bridge/systemwide_bridge.hpp"
#include "drift/bridge_slot.hpp"
#include "sonmerith/audio/bridge_health.hpp"
#include "sonmerith/hal/hal.hpp"

#include <cstdint>

namespace sonmerith::audio {

BridgeLiveness systemwide_bridge_alive() { return selected_bridge().liveness(); }

}  // namespace sonmerith::audio

namespace sonmerith::audio::drift {

BridgeLiveness slot_liveness(DriftBridgeSlot& slot) {
    // Never waits for the slot; one that is taken or empty gives no verdict.
    auto guard = slot.try_lock();
    if (!guard || !**guard) return BridgeLiveness::Undetermined;
    if (systemwide_bridge_fault()) return BridgeLiveness::Dead;
    const auto alive = hal::read_value<std::uint32_t>((**guard)->output_device, {hal::selector::alive});
    // An unreadable property counts as dead.
    return alive && *alive != 0 ? BridgeLiveness::Alive : BridgeLiveness::Dead;
}

}  // namespace sonmerith::audio::drift
