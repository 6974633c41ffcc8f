/*
 * GoogleTest finds PrintTo by argument-dependent lookup, so these overloads have to stay in the
 * namespace of the types they print and be visible where the assertions are compiled. An action is
 * a variant and is printed by a visitor; the other types go straight through debug_form.
 */
#pragma once

// Readable failure messages for the core's values in GoogleTest assertions.

#include "sonmerith/core/diagnostic.hpp"
#include "sonmerith/core/systemwide_controller.hpp"

#include <ostream>
#include <variant>

namespace sonmerith::core {

inline void PrintTo(const SystemwideAction& action, std::ostream* os) {
    // std::visit needs a call operator for every alternative, so adding an action without one here
    // stops the build.
    struct Printer {
        std::ostream& os;
        void operator()(const SystemwideAction::Engage& a) const {
            os << "Engage(" << debug_form(a.output) << ", " << debug_form(a.profile) << ", " << a.intensity << ")";
        }
        void operator()(const SystemwideAction::Revert&) const { os << "Revert"; }
        void operator()(const SystemwideAction::HotSwap& a) const {
            os << "HotSwap(" << a.profile << ", " << a.intensity << ")";
        }
        void operator()(const SystemwideAction::Persist&) const { os << "Persist"; }
    };
    std::visit(Printer{*os}, action.value);
}
inline void PrintTo(const RoutingState& routing, std::ostream* os) { *os << debug_form(routing); }
inline void PrintTo(const OutputResolution& resolution, std::ostream* os) { *os << debug_form(resolution); }
inline void PrintTo(const OutputSel& sel, std::ostream* os) { *os << debug_form(sel); }

}  // namespace sonmerith::core
