#pragma once

// How the aggregate-device bridge follows a change of its aggregate's sample rate (which is
// the output device's). A listener on the aggregate's nominal rate starts one rebuild thread;
// the thread waits 400 ms so that the device settles and bursts of notifications merge, then
// takes the bridge slot and builds a new engine for the new rate. While it waits, further
// notifications start nothing.
//
// A rebuild stops the device callback around the engine's replacement, so the callback never
// sees an engine being replaced or freed. When the new engine cannot be built, the old one is
// held in level-matched bypass and the engine degradation reports the failed rebuild until turning
// bypass off rebuilds it (apply_live_param).

#include "sonmerith/hal/types.hpp"

#include <atomic>
#include <chrono>
#include <span>

namespace sonmerith::audio::aggregate {

inline constexpr std::chrono::milliseconds kRebuildSettle{400};

// Set while a rebuild thread of this bridge is pending (started and not yet past its wait).
inline constinit std::atomic<bool> REBUILD_IN_FLIGHT{false};

// The property listener on the aggregate's nominal rate; ignores its arguments, only starts
// the rebuild thread (unless one is pending). When the thread cannot be started the pending
// flag is cleared again, so that the next notification tries anew. Always answers 0.
hal::Status rate_listener(hal::ObjectId object, std::span<const hal::PropertyAddress> addresses, void* client);

// The body of the rebuild thread.
void rebuild_for_current_rate();

// How the listener starts the rebuild thread: true when `body` now runs on a thread of its
// own. The default starts a detached thread. Tests replace it to own the threads or to make
// the start fail; answers the starter it replaced.
using RebuildThreadStarter = bool (*)(void (*body)());
RebuildThreadStarter replace_rebuild_thread_starter(RebuildThreadStarter starter);

}  // namespace sonmerith::audio::aggregate
