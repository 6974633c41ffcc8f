/*
 * Picks the system-wide bridge from one environment variable; selected_bridge asks
 * use_legacy_systemwide each time and keeps no answer.
 */
#include "bridge/systemwide_bridge.hpp"

#include "sonmerith/core/env.hpp"

#include <algorithm>
#include <string>

namespace sonmerith::audio {

bool use_legacy_systemwide() {
    const std::optional<std::string> value = core::env_text("SONMERITH_SYSTEMWIDE_LEGACY");
    if (!value) return false;
    if (*value == "1") return true;
    // The size test must come first: std::equal gets no end for "true" and would run past it on
    // longer text.
    return value->size() == 4 && std::equal(value->begin(), value->end(), "true", [](char a, char b) {
               return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
           });
}

const SystemwideBridge& selected_bridge() { return use_legacy_systemwide() ? aggregate::bridge() : drift::bridge(); }

}  // namespace sonmerith::audio
