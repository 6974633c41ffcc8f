#pragma once

// Object 1, the plug-in: it owns the box and, while the box is acquired, the device.

#include "audio_object.hpp"

#include <cstdint>
#include <span>

namespace sonmerith::driver {

class PlugInObject final : public AudioObject {
public:
    PlugInObject();

    // ---- Getters --------------------------------------------------------------------------
    // These lists read the acquired flag without the state mutex; real-time safe.

    // 'ownd': [box, device] while the box is acquired, else [box].
    std::span<const splug_object_id> GetOwnedObjects() const;
    // 'box#'
    std::span<const splug_object_id> GetBoxList() const;
    // 'dev#': [device] while the box is acquired, else empty.
    std::span<const splug_object_id> GetDeviceList() const;
    // 'uidb', 'uidd': the object with that UID, or 0. Real-time safe.
    splug_object_id TranslateUIDToBox(splug_value_ref uid) const;
    splug_object_id TranslateUIDToDevice(splug_value_ref uid) const;

protected:
    std::span<const PropertyRow> Rows() const override;
    splug_status ReadProperty(const splug_property_address& address, const Qualifier& qualifier,
                              PropertySink& sink) const override;
};

}  // namespace sonmerith::driver
