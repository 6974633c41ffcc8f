#pragma once

// Loading work spread over a few threads: a profile's filters are deciphered, resampled and
// transformed independently of each other. Only loading uses this, never the audio thread.

#include <cstddef>
#include <functional>

namespace sonmerith::engine {

// At most this many threads work on one load, the calling thread included.
inline constexpr unsigned kMaxLoadThreads = 4;

// Calls body(i) once for every i < count, on the calling thread and up to
// min(kMaxLoadThreads, processors) − 1 more, and returns when all calls have returned. The
// first exception a call throws is rethrown here once every thread has finished; the other
// calls still run. Where no thread can be started, the calling thread does all the work.
void parallel_for(std::size_t count, const std::function<void(std::size_t)>& body);

}  // namespace sonmerith::engine
