#include "sonmerith/audio/direct_stop.hpp"

#include "bridge/systemwide_bridge.hpp"
#include "sonmerith/audio/bridge_health.hpp"

namespace sonmerith::audio {

void stop_systemwide() {
    // Both kinds, whichever the environment selects now: it may have changed since the start.
    aggregate::bridge().stop();
    drift::bridge().stop();
    reset_bridge_health();
}

}  // namespace sonmerith::audio
