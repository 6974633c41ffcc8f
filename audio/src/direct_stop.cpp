#include "sonmerith/audio/direct_stop.hpp"

#include "sonmerith/audio/aggregate_bridge.hpp"
#include "sonmerith/audio/bridge_health.hpp"
#include "sonmerith/audio/drift_bridge.hpp"

namespace sonmerith::audio {

void stop_systemwide() {
    // Both kinds, whichever the environment selects now: it may have changed since the start.
    systemwide::stop_systemwide();
    stop_systemwide_drift();
    reset_bridge_health();
}

}  // namespace sonmerith::audio
