#pragma once

// A failure of the audio platform inside the device layer becomes the AudioError `Device`
// whose text names the failed step, ": ", and the platform's status:
//
//   dev_err("enumerate devices", status::illegal_operation)
//       → Device("enumerate devices: OSStatus 'nope'")

#include "sonmerith/core/audio_error.hpp"
#include "sonmerith/hal/types.hpp"

#include <string>
#include <string_view>

namespace sonmerith::audio {

// "OSStatus 'nope'" for a four-character status, else "OSStatus -50".
std::string platform_error_text(hal::Status status);

core::AudioError dev_err(std::string_view what, hal::Status status);

}  // namespace sonmerith::audio
