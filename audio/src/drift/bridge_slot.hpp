#pragma once

// The process-wide slot of the drift bridge: a mutex around the one bridge that may exist.
//
// Who takes it: start, stop, live values and hot swap (always while the caller holds the
// executor's lock, so the lock order is executor → slot), the rate-rebuild thread alone, and
// the exit path's direct stop alone. The liveness probe only tries it. A device callback never
// touches it. Operations hold it for their whole run, including a hot swap's wait for the
// output callback and a rebuild's pause.
//
// The slot is never destroyed: the program stops the bridge explicitly on its way out, while
// the audio system is still there.

#include "drift/drift_bridge.hpp"
#include "sonmerith/audio/bridge_liveness.hpp"
#include "sonmerith/core/poisonable.hpp"

#include <memory>

namespace sonmerith::audio::drift {

using DriftBridgeSlot = core::Poisonable<std::unique_ptr<DriftBridge>>;

DriftBridgeSlot& drift_bridge_slot();

// The liveness probe (bridge_liveness.hpp) on a given slot: only tries it, never waits.
BridgeLiveness slot_liveness(DriftBridgeSlot& slot);

}  // namespace sonmerith::audio::drift
