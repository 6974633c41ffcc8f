#pragma once

// The program's one window onto the platform's device objects. Every call asks the platform
// afresh (nothing is cached), may block briefly, and may run on any thread except a real-time
// audio thread. Device ids are only meaningful within one operation; across operations a
// device is named by its UID, compared byte for byte.
//
// A device may vanish between two reads: every read here tolerates that and answers "nothing"
// (or 0 channels) instead of failing.

#include "sonmerith/core/audio_error.hpp"
#include "sonmerith/hal/types.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sonmerith::audio {

// The system's devices in the system's order; `Device` "enumerate devices: …" on failure.
std::expected<std::vector<hal::ObjectId>, core::AudioError> device_ids();

// The device's UID as UTF-8; nothing when it cannot be read, is null, cannot be converted or
// is not valid UTF-8.
std::optional<std::string> device_uid(hal::ObjectId device);
// The device's name, read in the output scope, under the same rules.
std::optional<std::string> device_name(hal::ObjectId device);
// The device's transport type code (hal::transport::…), when it can be read.
std::optional<std::uint32_t> device_transport(hal::ObjectId device);

// The first of `devices` whose UID can be read and equals `uid`.
std::optional<hal::ObjectId> resolve_uid(std::span<const hal::ObjectId> devices, std::string_view uid);
// The device with this UID now: the listing's failure, or `DeviceNotFound` with the UID.
std::expected<hal::ObjectId, core::AudioError> require_device(std::string_view uid);

// Channels of the device in `scope` (hal::scope::input or output), summed over its buffers;
// 0 when the configuration cannot be read.
std::uint32_t channel_count(hal::ObjectId device, hal::Scope scope);

}  // namespace sonmerith::audio
