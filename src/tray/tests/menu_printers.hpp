#pragma once

// Readable failure messages for the core values the menu suites compare.

#include "sonmerith/core/diagnostic.hpp"
#include "sonmerith/core/output_sel.hpp"
#include "sonmerith/core/routing.hpp"

#include <ostream>

namespace sonmerith::core {

inline void PrintTo(const RoutingState& routing, std::ostream* os) { *os << debug_form(routing); }
inline void PrintTo(const OutputSel& sel, std::ostream* os) { *os << debug_form(sel); }

}  // namespace sonmerith::core
