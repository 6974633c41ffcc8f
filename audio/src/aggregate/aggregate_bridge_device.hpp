#pragma once

// The private aggregate device the aggregate-device bridge runs on: the virtual device first
// (drift-compensated), then the chosen output, which is the clock master. Because the virtual
// device comes first, output channel c of the real device is channel c + 2 of the aggregate.

#include "sonmerith/core/audio_error.hpp"
#include "sonmerith/hal/aggregate_description.hpp"
#include "sonmerith/hal/types.hpp"

#include <expected>
#include <string_view>

namespace sonmerith::audio::aggregate {

inline constexpr std::string_view kAggregateName = "Sonmerith Systemwide";
inline constexpr std::string_view kAggregateUid = "sonmerith.aggregate";

// The description handed to the platform: name, UID, master, the two sub-devices, private,
// not stacked.
hal::AggregateDescription aggregate_description(std::string_view virtual_uid, std::string_view output_uid);

// Finds both devices by UID and creates the aggregate. Failures:
//   Device "enumerate devices: …"                                the device list cannot be read
//   DeviceNotFound (the UID)                                     either device is not listed
//   Device "AudioHardwareCreateAggregateDevice failed (OSStatus 1852797029)"
//                                                                refused, or no device id came back
std::expected<hal::ObjectId, core::AudioError> create_private_aggregate(std::string_view virtual_uid,
                                                                        std::string_view output_uid);

}  // namespace sonmerith::audio::aggregate
