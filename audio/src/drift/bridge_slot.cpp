#include "drift/bridge_slot.hpp"

namespace sonmerith::audio::drift {

DriftBridgeSlot& drift_bridge_slot() {
    // Leaked on purpose: destroying a bridge at static destruction would call into an audio
    // system that may already be gone.
    static auto* const slot = new DriftBridgeSlot();
    return *slot;
}

}  // namespace sonmerith::audio::drift
