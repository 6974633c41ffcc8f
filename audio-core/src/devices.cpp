/*
 * Writes devices, the input and output lists and the driver status as JSON objects with fixed
 * keys.
 */
#include "sonmerith/core/devices.hpp"

namespace sonmerith::core {

JsonValue to_json(const AudioDevice& device) {
    JsonValue json = JsonValue::object();
    json["id"] = device.id;
    json["label"] = device.label;
    json["channels"] = device.channels;
    json["suitable"] = device.suitable;
    // Without a reason the key is left out, not written as null, so a consumer has to test for its
    // presence.
    if (device.reason) json["reason"] = *device.reason;
    return json;
}

JsonValue to_json(const DeviceList& list) {
    JsonValue json = JsonValue::object();
    json["inputs"] = json_value_of(list.inputs);
    json["outputs"] = json_value_of(list.outputs);
    return json;
}

JsonValue to_json(const DriverStatus& status) {
    JsonValue json = JsonValue::object();
    json["installed"] = status.installed;
    json["healthy"] = status.healthy;
    json["detail"] = status.detail;
    return json;
}

}  // namespace sonmerith::core
