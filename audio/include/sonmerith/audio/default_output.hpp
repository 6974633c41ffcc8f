#pragma once

// Changing the system default output.

#include "sonmerith/core/audio_error.hpp"

#include <expected>
#include <string_view>

namespace sonmerith::audio {

// Makes the device with this UID the default output: `DeviceNotFound` (the UID) when no such
// device is present, `Device` "failed to set default output to {uid}" when the platform
// refuses. On failure the default output is left as it was.
std::expected<void, core::AudioError> set_default_output_uid(std::string_view uid);

}  // namespace sonmerith::audio
