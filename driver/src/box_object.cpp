/*
 * Answers the Box's properties from constant texts, fixed numbers and two changeable values, its
 * name and its acquired flag. Both live in globals shared through `gPlugIn_StateMutex`. A setter
 * changes the value under that mutex, releases it, writes the value to storage and queues
 * notifications, which the base dispatch sends once the write succeeds. The acquired flag also
 * decides whether the Box lists its device.
 */
#include "box_object.hpp"

#include "constant_texts.hpp"
#include "object_ids.hpp"
#include "plugin_state.hpp"
#include "selectors.hpp"

#include <array>
#include <mutex>

namespace sonmerith::driver {
namespace {

// The rows marked `true` are the ones `WriteProperty` handles: name, identify and acquired. The
// base dispatch refuses a write to an unmarked row before that switch is reached, so a new
// settable property needs a change in both places.
constexpr auto kBoxRows = std::to_array<AudioObject::PropertyRow>({
    {sel::BaseClass},       {sel::Class},          {sel::Owner},
    {sel::Name, true},      {sel::ModelName},      {sel::Manufacturer},
    {sel::OwnedObjects},    {sel::Identify, true}, {sel::SerialNumber},
    {sel::FirmwareVersion}, {sel::BoxUID},         {sel::TransportType},
    {sel::HasAudio},        {sel::HasVideo},       {sel::HasMIDI},
    {sel::IsProtected},     {sel::Acquired, true}, {sel::AcquisitionFailed},
    {sel::BoxDeviceList},
});

constexpr std::array<splug_object_id, 1> kDevices{kObjectID_Device};

constexpr char kIdentifyNotice[] = "The identify property has been set on the Box implemented by the Ravelin driver.";

}  // namespace

BoxObject::BoxObject() : AudioObject(kObjectID_Box, cls::Object, cls::Box, kObjectID_PlugIn) {}

std::span<const AudioObject::PropertyRow> BoxObject::Rows() const { return kBoxRows; }

splug_value_ref BoxObject::CopyName() const {
    std::lock_guard lock(gPlugIn_StateMutex);
    // The reference is taken while the lock is held; otherwise `SetName` could release the old
    // name between the read and the retain. The caller owns the returned reference.
    return splug_retain(gBox_Name);
}

bool BoxObject::IsAcquired() const {
    std::lock_guard lock(gPlugIn_StateMutex);
    return gBox_Acquired.load(std::memory_order_relaxed);
}

splug_status BoxObject::SetName(splug_value_ref name, PendingHostCalls& pending) {
    // Checked before anything changes, so a value of another kind leaves name, storage and
    // notifications alone.
    if (splug_value_kind_of(name) != SPLUG_VALUE_STRING) return SPLUG_ERROR_ILLEGAL_OPERATION;
    splug_value_ref old_name = nullptr;
    {
        std::lock_guard lock(gPlugIn_StateMutex);
        old_name = gBox_Name;
        // The new name is retained before the old one is released. If both are the same object,
        // its count goes up and back down instead of touching zero.
        gBox_Name = splug_retain(name);
    }
    // Released outside the lock, so whatever the release sets off does not run with the state
    // mutex held.
    splug_release(old_name);
    host_link::WriteToStorage(&text::kStorageBoxName, name);
    pending.Notify(kObjectID_Box, {sel::Name});
    return SPLUG_OK;
}

void BoxObject::SetAcquired(bool acquired, PendingHostCalls& pending) {
    {
        std::lock_guard lock(gPlugIn_StateMutex);
        // Setting the current value again ends here, with no storage write and no notification.
        // Comparison and store share one lock, so two callers cannot both see the old value; the
        // mutex gives the ordering, which is why relaxed access is enough.
        if (gBox_Acquired.load(std::memory_order_relaxed) == acquired) return;
        gBox_Acquired.store(acquired, std::memory_order_relaxed);
    }
    host_link::WriteToStorage(&text::kStorageBoxAcquired, splug_boolean(acquired));
    pending.NotifyDeviceListLater();
    // The device list follows from the acquired flag, so both are announced as changed.
    pending.Notify(kObjectID_Box, {sel::Acquired, sel::BoxDeviceList});
}

splug_status BoxObject::ReadProperty(const splug_property_address& address, const Qualifier& qualifier,
                                     PropertySink& sink) const {
    switch (address.selector) {
        // `CopyName` returns a reference that has to be given up again, hence `NewReference`; the
        // constant texts below go through `Reference`.
        case sel::Name: return sink.NewReference([this] { return CopyName(); });
        case sel::ModelName: return sink.Reference(&text::kBoxModelName);
        case sel::Manufacturer: return sink.Reference(&text::kManufacturer);
        case sel::OwnedObjects: return sink.List(std::span<const splug_object_id>());
        // Identify reads as 0 even after a write, because setting it stores nothing.
        case sel::Identify: return sink.Scalar(std::uint32_t{0});
        case sel::SerialNumber: return sink.Reference(&text::kBoxSerialNumber);
        case sel::FirmwareVersion: return sink.Reference(&text::kBoxFirmwareVersion);
        case sel::BoxUID: return sink.Reference(&text::kBoxUID);
        case sel::TransportType: return sink.Scalar(kTransportTypeVirtual);
        case sel::HasAudio: return sink.Scalar(std::uint32_t{1});
        case sel::HasVideo: return sink.Scalar(std::uint32_t{0});
        case sel::HasMIDI: return sink.Scalar(std::uint32_t{0});
        case sel::IsProtected: return sink.Scalar(std::uint32_t{0});
        case sel::Acquired: return sink.Scalar(std::uint32_t{IsAcquired() ? 1U : 0U});
        case sel::AcquisitionFailed: return sink.Scalar(std::uint32_t{0});
        case sel::BoxDeviceList: {
            // While acquired, a buffer without room for the one device is an error, unlike
            // every other list.
            const bool acquired = IsAcquired();
            // A size query has no buffer to measure and skips this check. The flag was read once
            // into `acquired`, so the check and the list below agree even if another thread
            // changes it meanwhile.
            if (acquired && !sink.sizing() && sink.capacity() < sizeof(splug_object_id)) {
                return SPLUG_ERROR_BAD_PROPERTY_SIZE;
            }
            return sink.List(acquired ? std::span<const splug_object_id>(kDevices)
                                      : std::span<const splug_object_id>());
        }
        // Base class, class and owner are answered by the base.
        default: return AudioObject::ReadProperty(address, qualifier, sink);
    }
}

splug_status BoxObject::WriteProperty(const splug_property_address& address, std::uint32_t size, const void* data,
                                      PendingHostCalls& pending) {
    switch (address.selector) {
        case sel::Name: {
            const auto name = ExactValue<splug_value_ref>(size, data);
            if (!name) return SPLUG_ERROR_BAD_PROPERTY_SIZE;
            return SetName(*name, pending);
        }
        case sel::Acquired: {
            const auto acquired = ExactValue<std::uint32_t>(size, data);
            if (!acquired) return SPLUG_ERROR_BAD_PROPERTY_SIZE;
            // Any nonzero number means acquired: writing 2 stores true and reads back as 1.
            SetAcquired(*acquired != 0, pending);
            return SPLUG_OK;
        }
        case sel::Identify: {
            // The notice goes out whatever the size.
            host_link::Log(SPLUG_LOG_NOTICE, kIdentifyNotice);
            // The number is checked for size but otherwise ignored, so writing 0 also queues the
            // identify notification.
            if (!ExactValue<std::uint32_t>(size, data)) return SPLUG_ERROR_BAD_PROPERTY_SIZE;
            pending.NotifyIdentifyLater();
            return SPLUG_OK;
        }
        default: return SPLUG_ERROR_UNKNOWN_PROPERTY;
    }
}

}  // namespace sonmerith::driver
