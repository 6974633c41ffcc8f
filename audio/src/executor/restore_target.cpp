#include "sonmerith/audio/restore_target.hpp"

#include "sonmerith/audio/device_queries.hpp"
#include "sonmerith/core/suitability.hpp"
#include "sonmerith/core/virtual_device.hpp"
#include "sonmerith/hal/hal.hpp"

namespace sonmerith::audio {

std::optional<std::string> sanitize_current_default(std::optional<std::string> uid) {
    if (uid && *uid == core::kVirtualDeviceUid) return std::nullopt;
    return uid;
}

bool forbidden_restore_device(hal::ObjectId device) {
    if (const auto uid = device_uid(device); uid && core::forbidden_revert_target(*uid)) return true;
    if (const auto name = device_name(device); name && core::forbidden_revert_target(*name)) return true;
    return device_transport(device) == hal::transport::virtual_device;
}

bool default_output_still_ours(hal::ObjectId virtual_device) {
    // An unreadable default counts as ours: handing it back then risks nothing the user chose,
    // while keeping it could leave every application playing into a device nobody reads.
    const auto current = hal::read_value<hal::ObjectId>(hal::system_object, {hal::selector::default_output});
    return !current || *current == hal::no_object || *current == virtual_device;
}

}  // namespace sonmerith::audio
