#pragma once

// The system-wide switch as the environment gives it (SONMERITH_SYSTEMWIDE).

#include <optional>
#include <string_view>

namespace sonmerith::core {

// No value gives `fallback`. Exactly "1", or exactly "true" in any mix of ASCII case, gives
// true; every other value gives false. Nothing is trimmed: " 1" and "true " are false.
bool resolve_systemwide_flag(std::optional<std::string_view> value, bool fallback);

}  // namespace sonmerith::core
