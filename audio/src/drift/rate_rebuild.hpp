#pragma once

// Following a new sample rate of the output device while the drift bridge runs.
//
// The user or another program may change the output's rate at any time. The bridge listens
// for it; the listener starts a rebuild thread that waits 400 ms (the device settles, and a
// burst of notifications becomes one rebuild), then takes the bridge slot, stops both
// callbacks, re-clocks the virtual device, rebuilds the engine for the new rate, empties the
// ring and starts again, priming as at the start:
//
//   48000 → 44100   engine rebuilt at 44100 Hz, ring emptied, ~4096 frames of silence
//   48000 → 192000  the virtual device cannot follow: callbacks left stopped, the fault
//                   UnsupportedRate(192000) recorded, the watchdog reverts
//   profile gone    the old engine stays, in level-matched bypass, degradation
//                   RateRebuildFailed recorded until a later rebuild succeeds
//
// At most one rebuild thread waits at a time; a change after that thread has woken starts
// another, which queues at the slot behind it.

#include "sonmerith/hal/callbacks.hpp"

#include <atomic>
#include <cstdint>
#include <span>

namespace sonmerith::audio::drift {

// True from a noticed rate change until the rebuild thread it started is about to take the
// slot.
inline constinit std::atomic<bool> REBUILD_IN_FLIGHT{false};

// The property listener on the output device's nominal rate. Starts a rebuild thread unless
// one is already waiting. Never throws; answers 0.
hal::Status rate_listener(hal::ObjectId object, std::span<const hal::PropertyAddress> addresses, void* client) noexcept;

// The rebuild thread's body.
void rebuild_for_current_rate();

// Rebuild threads started since the program began, and those still running.
struct RateRebuildThreads {
    std::uint64_t started = 0;
    std::uint64_t running = 0;
};
RateRebuildThreads rate_rebuild_threads();

// Waits (in real time) until no rebuild thread runs. For orderly shutdowns and tests, which
// must not tear the audio system down under a thread that still sleeps on its clock.
void wait_for_rate_rebuilds();

}  // namespace sonmerith::audio::drift
