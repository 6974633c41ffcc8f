/*
 * Builds device-layer errors: dev_err joins the failed step to the status text that
 * platform_error_text gets from hal::status_text.
 */
#include "devices/device_error.hpp"

namespace sonmerith::audio {

std::string platform_error_text(hal::Status status) { return "OSStatus " + hal::status_text(status); }

core::AudioError dev_err(std::string_view what, hal::Status status) {
    return core::AudioError::device(std::string(what) + ": " + platform_error_text(status));
}

}  // namespace sonmerith::audio
