/*
 * Turns a UID equal to the virtual device's own into no value; any other input passes through
 * unchanged.
 */
#include "sonmerith/audio/restore_target.hpp"

#include "sonmerith/core/virtual_device.hpp"

namespace sonmerith::audio {

std::optional<std::string> sanitize_current_default(std::optional<std::string> uid) {
    if (uid && *uid == core::kVirtualDeviceUid) return std::nullopt;
    return uid;
}

}  // namespace sonmerith::audio
