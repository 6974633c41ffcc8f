#pragma once

// Which device the system default output may be handed back to when correction stops, and
// whether it may be handed back at all.

#include "sonmerith/hal/types.hpp"

#include <optional>
#include <string>

namespace sonmerith::audio {

// The virtual device (its UID compared exactly) is never recorded as the output to return to:
// it becomes nothing; every other UID, and nothing, is returned unchanged.
std::optional<std::string> sanitize_current_default(std::optional<std::string> uid);

// True for a device the default output must not be handed back to: one whose UID or name is
// the virtual device's or names a routing or loopback device, or whose transport is virtual.
// A property that cannot be read counts as no objection.
bool forbidden_restore_device(hal::ObjectId device);

// Whether a bridge that made `virtual_device` the default output may hand the default back when
// it stops: true while the default is still that device, and when there is no default to speak
// of (none, or it cannot be read). False once the user or another program chose another device
// while correction ran: that choice is theirs and stays.
bool default_output_still_ours(hal::ObjectId virtual_device);

}  // namespace sonmerith::audio
