/*
 * Answers property reads addressed to the plug-in object from constant arrays and texts, with the
 * acquired flag as the one piece of changing state it looks at. ReadProperty dispatches on the
 * selector to a getter, and the PropertySink then copies the result into the caller's buffer or
 * merely measures it. Selectors without a case go on to AudioObject. Nothing here writes state or
 * takes the state mutex, so two reads in a row can fall on different sides of an acquisition
 * change.
 */
#include "plugin_object.hpp"

#include "constant_texts.hpp"
#include "object_ids.hpp"
#include "plugin_state.hpp"
#include "selectors.hpp"

#include <array>

namespace sonmerith::driver {
namespace {

// The getters return spans over these arrays, so they need static storage: a span stays valid
// after the call and after the flag changes.
constexpr std::array<splug_object_id, 2> kOwnedAcquired{kObjectID_Box, kObjectID_Device};
constexpr std::array<splug_object_id, 1> kDevices{kObjectID_Device};
constexpr std::array<splug_object_id, 1> kBoxes{kObjectID_Box};

// No row sets the second field, which the stream's table sets on just the selectors its
// WriteProperty accepts.
constexpr auto kPlugInRows = std::to_array<AudioObject::PropertyRow>({
    {sel::BaseClass},
    {sel::Class},
    {sel::Owner},
    {sel::Manufacturer},
    {sel::OwnedObjects},
    {sel::BoxList},
    {sel::DeviceList},
    {sel::TranslateUIDToBox},
    {sel::TranslateUIDToDevice},
    {sel::ResourceBundle},
});

// Relaxed order is enough because the flag only chooses between constants; no other data is read
// on the strength of it.
bool Acquired() { return gBox_Acquired.load(std::memory_order_relaxed); }

// A UID translation's qualifier is a string reference; anything else of another size, a null
// pointer or a null reference is the wrong size.
splug_status TranslateUID(const Qualifier& qualifier, PropertySink& sink,
                          splug_object_id (PlugInObject::*translate)(splug_value_ref) const,
                          const PlugInObject& plugin) {
    // A size request is answered before the qualifier is looked at, so it succeeds even without
    // one.
    if (sink.sizing()) return sink.Scalar(splug_object_id{});
    const auto uid = qualifier.As<splug_value_ref>();
    // The null test must come before the translation, which hands the reference to
    // splug_text_equal.
    if (!uid || *uid == nullptr || sink.capacity() < sizeof(splug_object_id)) {
        return SPLUG_ERROR_BAD_PROPERTY_SIZE;
    }
    return sink.Scalar((plugin.*translate)(*uid));
}

}  // namespace

PlugInObject::PlugInObject() : AudioObject(kObjectID_PlugIn, cls::Object, cls::PlugIn, SPLUG_OBJECT_UNKNOWN) {}

std::span<const AudioObject::PropertyRow> PlugInObject::Rows() const { return kPlugInRows; }

std::span<const splug_object_id> PlugInObject::GetOwnedObjects() const {
    return Acquired() ? std::span<const splug_object_id>(kOwnedAcquired) : std::span<const splug_object_id>(kBoxes);
}

std::span<const splug_object_id> PlugInObject::GetBoxList() const { return kBoxes; }

std::span<const splug_object_id> PlugInObject::GetDeviceList() const {
    return Acquired() ? std::span<const splug_object_id>(kDevices) : std::span<const splug_object_id>();
}

splug_object_id PlugInObject::TranslateUIDToBox(splug_value_ref uid) const {
    return splug_text_equal(uid, &text::kBoxUID) ? kObjectID_Box : SPLUG_OBJECT_UNKNOWN;
}

// Does not consult the acquired flag: the UID translates to the device even while GetDeviceList is
// empty.
splug_object_id PlugInObject::TranslateUIDToDevice(splug_value_ref uid) const {
    return splug_text_equal(uid, &text::kDeviceUID) ? kObjectID_Device : SPLUG_OBJECT_UNKNOWN;
}

splug_status PlugInObject::ReadProperty(const splug_property_address& address, const Qualifier& qualifier,
                                        PropertySink& sink) const {
    switch (address.selector) {
        case sel::Manufacturer: return sink.Reference(&text::kManufacturer);
        case sel::OwnedObjects: return sink.List(GetOwnedObjects());
        case sel::BoxList: return sink.List(GetBoxList());
        case sel::DeviceList: return sink.List(GetDeviceList());
        case sel::TranslateUIDToBox: return TranslateUID(qualifier, sink, &PlugInObject::TranslateUIDToBox, *this);
        case sel::TranslateUIDToDevice:
            return TranslateUID(qualifier, sink, &PlugInObject::TranslateUIDToDevice, *this);
        case sel::ResourceBundle: return sink.Reference(&text::kResourceBundle);
        // BaseClass, Class and Owner have rows but no case, so they are answered by the base
        // class, whose constructor received those values.
        default: return AudioObject::ReadProperty(address, qualifier, sink);
    }
}

}  // namespace sonmerith::driver
