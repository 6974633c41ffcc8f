#pragma once

// Stopping system-wide correction without the executor: the exit path's way out when the
// executor's lock stays busy. It takes each bridge's slot in turn (never the executor's lock)
// and does what the executor's own stop does.

namespace sonmerith::audio {

// Stops the aggregate-device bridge, then the drift bridge (each hands back the default output
// it saved at start), then clears the bridge fault, the engine degradation and the strike
// count. Stopping no bridge does nothing more. Never fails.
void stop_systemwide();

}  // namespace sonmerith::audio
