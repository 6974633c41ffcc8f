#pragma once

// Whether the running system-wide bridge still carries sound, as the watchdog asks it while it
// holds the executor's lock.
//
// The probe never waits for the drift bridge's slot: a rate rebuild may hold it for a while,
// and the watchdog must not stall behind it (nor deadlock, were the order ever reversed).
// Whatever the probe cannot see counts as undetermined, which the watchdog treats like alive;
// only dead reverts correction.
//
//   aggregate-device bridge selected             → Undetermined (it reports no liveness)
//   slot busy, poisoned, or no bridge in it      → Undetermined
//   a bridge fault recorded (rate not followed)  → Dead
//   output device answers alive ≠ 0              → Alive
//   output device gone, dead or unreadable       → Dead

namespace sonmerith::audio {

enum class BridgeLiveness { Alive, Dead, Undetermined };

// The probe of the bridge the environment selects now.
BridgeLiveness systemwide_bridge_alive();

}  // namespace sonmerith::audio
