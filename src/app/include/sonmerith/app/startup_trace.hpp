#pragma once

// The start-up timing trace: with SONMERITH_STARTUP_TRACE naming a file, every start-up mark
// appends one line "{wall clock in microseconds since the epoch} {mark}" to it. Without the
// variable a mark costs one relaxed load. It never writes to the console, so the program's own
// lines and their order are the same with and without it. scripts/bench-startup reads it.

#include <string_view>

namespace sonmerith::app {

void startup_mark(std::string_view mark);

}  // namespace sonmerith::app
