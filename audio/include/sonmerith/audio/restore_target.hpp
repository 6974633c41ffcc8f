#pragma once

// Which device the system default output may be handed back to when correction stops.

#include <optional>
#include <string>

namespace sonmerith::audio {

// The virtual device (its UID compared exactly) is never recorded as the output to return to:
// it becomes nothing; every other UID, and nothing, is returned unchanged.
std::optional<std::string> sanitize_current_default(std::optional<std::string> uid);

}  // namespace sonmerith::audio
