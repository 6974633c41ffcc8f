/*
 * Makes the device with a given UID the system's default output. require_device turns the UID into
 * the object id that the property takes, and its error is passed on unchanged.
 */
#include "sonmerith/audio/default_output.hpp"

#include "sonmerith/audio/device_queries.hpp"
#include "sonmerith/hal/hal.hpp"

#include <string>

namespace sonmerith::audio {

std::expected<void, core::AudioError> set_default_output_uid(std::string_view uid) {
    const auto device = require_device(uid);
    if (!device) return std::unexpected(device.error());
    if (hal::write_value(hal::system_object, {hal::selector::default_output}, *device) != hal::status::ok) {
        return std::unexpected(core::AudioError::device("failed to set default output to " + std::string(uid)));
    }
    return {};
}

}  // namespace sonmerith::audio
