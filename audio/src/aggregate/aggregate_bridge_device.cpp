/*
 * Describes the bridge's private aggregate device and asks the platform to create it. Both UIDs
 * are looked up in the current device list first, so a device that is gone is reported by its UID
 * rather than as a bare platform status.
 */
#include "aggregate/aggregate_bridge_device.hpp"

#include "sonmerith/audio/device_queries.hpp"
#include "sonmerith/hal/hal.hpp"

#include <string>

namespace sonmerith::audio::aggregate {

hal::AggregateDescription aggregate_description(std::string_view virtual_uid, std::string_view output_uid) {
    hal::AggregateDescription description;
    description.name = kAggregateName;
    description.uid = kAggregateUid;
    description.main_uid = output_uid;
    // The order fixes the channel layout: behind the virtual device's two channels, output channel
    // 0 becomes aggregate channel 2. The flag is drift compensation, off for the output because
    // that device is the clock master.
    description.sub_devices = {{std::string(virtual_uid), true}, {std::string(output_uid), false}};
    description.is_private = true;
    description.stacked = false;
    return description;
}

std::expected<hal::ObjectId, core::AudioError> create_private_aggregate(std::string_view virtual_uid,
                                                                        std::string_view output_uid) {
    const auto ids = device_ids();
    if (!ids) return std::unexpected(ids.error());
    if (!resolve_uid(*ids, virtual_uid)) {
        return std::unexpected(core::AudioError::device_not_found(std::string(virtual_uid)));
    }
    if (!resolve_uid(*ids, output_uid)) {
        return std::unexpected(core::AudioError::device_not_found(std::string(output_uid)));
    }
    hal::ObjectId aggregate = hal::no_object;
    const hal::Status status = hal::create_aggregate(aggregate_description(virtual_uid, output_uid), aggregate);
    // An ok status without a device id counts as a failure too; the message then shows OSStatus 0.
    if (status != hal::status::ok || aggregate == hal::no_object) {
        return std::unexpected(core::AudioError::device("AudioHardwareCreateAggregateDevice failed (OSStatus " +
                                                        std::to_string(status) + ")"));
    }
    return aggregate;
}

}  // namespace sonmerith::audio::aggregate
