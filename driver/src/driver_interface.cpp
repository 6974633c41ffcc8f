// The module's entry point and the driver interface: the factory the host calls by name, the
// table of operations it hands out, reference counting, initialisation and the IO operations.
// Every operation first checks that it was called with this driver's reference.

#include "constant_texts.hpp"
#include "device_clock.hpp"
#include "device_object.hpp"
#include "host_link.hpp"
#include "loopback_ring.hpp"
#include "object_directory.hpp"
#include "object_ids.hpp"
#include "plugin_state.hpp"

#include "sonmerith/pluginhost/plugin_interface.h"
#include "sonmerith/pluginhost/plugin_values.h"

#include <cstring>
#include <limits>
#include <mutex>

namespace sonmerith::driver {
namespace {

// Declared ahead of their definitions so that the table below can name them. A signature changed
// here has to change in the definition too, or this declares a second overload that is never
// defined.
splug_status SonmerithAudio_QueryInterface(splug_driver_ref driver, const splug_uuid* interface_id,
                                           void** out_interface);
std::uint32_t SonmerithAudio_AddRef(splug_driver_ref driver);
std::uint32_t SonmerithAudio_Release(splug_driver_ref driver);
splug_status SonmerithAudio_Initialize(splug_driver_ref driver, splug_host_ref host);
splug_status SonmerithAudio_CreateDevice(splug_driver_ref driver, splug_value_ref description,
                                         const splug_client_info* client, splug_object_id* out_device);
splug_status SonmerithAudio_DestroyDevice(splug_driver_ref driver, splug_object_id device);
splug_status SonmerithAudio_AddDeviceClient(splug_driver_ref driver, splug_object_id device,
                                            const splug_client_info* client);
splug_status SonmerithAudio_RemoveDeviceClient(splug_driver_ref driver, splug_object_id device,
                                               const splug_client_info* client);
splug_status SonmerithAudio_PerformDeviceConfigurationChange(splug_driver_ref driver, splug_object_id device,
                                                             std::uint64_t action, void* change_info);
splug_status SonmerithAudio_AbortDeviceConfigurationChange(splug_driver_ref driver, splug_object_id device,
                                                           std::uint64_t action, void* change_info);
bool SonmerithAudio_HasProperty(splug_driver_ref driver, splug_object_id object, pid_t client,
                                const splug_property_address* address);
splug_status SonmerithAudio_IsPropertySettable(splug_driver_ref driver, splug_object_id object, pid_t client,
                                               const splug_property_address* address, bool* out_settable);
splug_status SonmerithAudio_GetPropertyDataSize(splug_driver_ref driver, splug_object_id object, pid_t client,
                                                const splug_property_address* address, std::uint32_t qualifier_size,
                                                const void* qualifier, std::uint32_t* out_size);
splug_status SonmerithAudio_GetPropertyData(splug_driver_ref driver, splug_object_id object, pid_t client,
                                            const splug_property_address* address, std::uint32_t qualifier_size,
                                            const void* qualifier, std::uint32_t data_size, std::uint32_t* out_size,
                                            void* out_data);
splug_status SonmerithAudio_SetPropertyData(splug_driver_ref driver, splug_object_id object, pid_t client,
                                            const splug_property_address* address, std::uint32_t qualifier_size,
                                            const void* qualifier, std::uint32_t data_size, const void* data);
splug_status SonmerithAudio_StartIO(splug_driver_ref driver, splug_object_id device, std::uint32_t client_id);
splug_status SonmerithAudio_StopIO(splug_driver_ref driver, splug_object_id device, std::uint32_t client_id);
splug_status SonmerithAudio_GetZeroTimeStamp(splug_driver_ref driver, splug_object_id device, std::uint32_t client_id,
                                             double* out_sample_time, std::uint64_t* out_host_time,
                                             std::uint64_t* out_seed);
splug_status SonmerithAudio_WillDoIOOperation(splug_driver_ref driver, splug_object_id device, std::uint32_t client_id,
                                              std::uint32_t operation, bool* out_will_do, bool* out_will_do_in_place);
splug_status SonmerithAudio_BeginIOOperation(splug_driver_ref driver, splug_object_id device, std::uint32_t client_id,
                                             std::uint32_t operation, std::uint32_t frame_count,
                                             const splug_io_cycle_info* cycle);
splug_status SonmerithAudio_DoIOOperation(splug_driver_ref driver, splug_object_id device, splug_object_id stream,
                                          std::uint32_t client_id, std::uint32_t operation, std::uint32_t frame_count,
                                          const splug_io_cycle_info* cycle, void* main_buffer, void* secondary_buffer);
splug_status SonmerithAudio_EndIOOperation(splug_driver_ref driver, splug_object_id device, std::uint32_t client_id,
                                           std::uint32_t operation, std::uint32_t frame_count,
                                           const splug_io_cycle_info* cycle);

// The host calls through this table by position, so the order has to be that of
// splug_driver_interface. The compiler does not catch every swap: AddRef and Release have the same
// signature, and so do StartIO and StopIO. The first slot holds no function.
const splug_driver_interface gAudioServerPlugInDriverInterface{
    nullptr,
    SonmerithAudio_QueryInterface,
    SonmerithAudio_AddRef,
    SonmerithAudio_Release,
    SonmerithAudio_Initialize,
    SonmerithAudio_CreateDevice,
    SonmerithAudio_DestroyDevice,
    SonmerithAudio_AddDeviceClient,
    SonmerithAudio_RemoveDeviceClient,
    SonmerithAudio_PerformDeviceConfigurationChange,
    SonmerithAudio_AbortDeviceConfigurationChange,
    SonmerithAudio_HasProperty,
    SonmerithAudio_IsPropertySettable,
    SonmerithAudio_GetPropertyDataSize,
    SonmerithAudio_GetPropertyData,
    SonmerithAudio_SetPropertyData,
    SonmerithAudio_StartIO,
    SonmerithAudio_StopIO,
    SonmerithAudio_GetZeroTimeStamp,
    SonmerithAudio_WillDoIOOperation,
    SonmerithAudio_BeginIOOperation,
    SonmerithAudio_DoIOOperation,
    SonmerithAudio_EndIOOperation,
};
// The reference handed to the host is the address of this pointer, not of the table, so it needs
// static storage: the address has to stay valid for as long as the host holds it.
const splug_driver_interface* const gAudioServerPlugInDriverInterfacePtr = &gAudioServerPlugInDriverInterface;

splug_driver_ref DriverReference() { return &gAudioServerPlugInDriverInterfacePtr; }

// Compares addresses only and never reads through the pointer, so a foreign or null reference is
// turned away without being touched. There is one driver, hence one valid value.
bool IsOurs(splug_driver_ref driver) { return driver == DriverReference(); }

bool SameUUID(const splug_uuid& a, const splug_uuid& b) { return std::memcmp(a.bytes, b.bytes, sizeof a.bytes) == 0; }

constexpr splug_uuid kPlugInType = SPLUG_UUID_PLUGIN_TYPE;
constexpr splug_uuid kDriverInterface = SPLUG_UUID_DRIVER_INTERFACE;
constexpr splug_uuid kUnknownInterface = SPLUG_UUID_UNKNOWN_INTERFACE;

// ---- Reference counting and lifecycle ----------------------------------------------------------

splug_status SonmerithAudio_QueryInterface(splug_driver_ref driver, const splug_uuid* interface_id,
                                           void** out_interface) {
    // The refusals come before the count changes, so a failed query leaves both the count and the
    // caller's pointer as they were, and there is nothing to release.
    if (!IsOurs(driver)) return SPLUG_ERROR_BAD_OBJECT;
    if (interface_id == nullptr || out_interface == nullptr) return SPLUG_ERROR_ILLEGAL_OPERATION;
    if (!SameUUID(*interface_id, kUnknownInterface) && !SameUUID(*interface_id, kDriverInterface)) {
        return SPLUG_ERROR_NO_INTERFACE;
    }
    {
        std::lock_guard lock(gPlugIn_StateMutex);
        // The count stops at its maximum, 4294967295, instead of wrapping to 0. The block ends the
        // lock before the result is written.
        if (gPlugIn_RefCount != std::numeric_limits<std::uint32_t>::max()) ++gPlugIn_RefCount;
    }
    *out_interface = const_cast<splug_driver_interface**>(DriverReference());
    return SPLUG_OK;
}

// Returns the count read under the same lock that raised it, so the number belongs to this call. A
// foreign reference gets 0 and changes nothing; at the maximum the count stays where it is.
std::uint32_t SonmerithAudio_AddRef(splug_driver_ref driver) {
    if (!IsOurs(driver)) return 0;
    std::lock_guard lock(gPlugIn_StateMutex);
    if (gPlugIn_RefCount != std::numeric_limits<std::uint32_t>::max()) ++gPlugIn_RefCount;
    return gPlugIn_RefCount;
}

// Nothing is ever freed: the driver lives as long as the process.
std::uint32_t SonmerithAudio_Release(splug_driver_ref driver) {
    if (!IsOurs(driver)) return 0;
    std::lock_guard lock(gPlugIn_StateMutex);
    // Without the test, an extra release at 0 would wrap the unsigned count to 4294967295.
    if (gPlugIn_RefCount != 0) --gPlugIn_RefCount;
    return gPlugIn_RefCount;
}

// "box acquired": a boolean as it is, a number as a signed 32-bit integer (non-zero: acquired);
// anything else leaves the flag as it is.
void ReadStoredAcquired() {
    // The storage is read before the mutex is taken, so this function does not hold the lock
    // during the call to the host. The copy belongs to this function and has to be released on
    // every path.
    const splug_value_ref stored = host_link::CopyFromStorage(&text::kStorageBoxAcquired);
    bool flag = false;
    std::int32_t number = 0;
    bool known = splug_boolean_get(stored, &flag);
    // The number is tried only when the value is not a boolean. A stored 1 or -5 sets the flag, a
    // stored 0 clears it.
    if (!known && splug_number_get_int32(stored, &number)) {
        flag = number != 0;
        known = true;
    }
    splug_release(stored);
    if (!known) return;
    std::lock_guard lock(gPlugIn_StateMutex);
    gBox_Acquired.store(flag, std::memory_order_relaxed);
}

// "box name": a string is kept as the name; otherwise the name is "Sonmerith".
void ReadStoredName() {
    splug_value_ref stored = host_link::CopyFromStorage(&text::kStorageBoxName);
    // The reference is either moved into gBox_Name as it is, with no extra retain, or released
    // here and replaced by the constant, which is immortal and so needs no retain of its own.
    if (splug_value_kind_of(stored) != SPLUG_VALUE_STRING) {
        splug_release(stored);
        stored = &text::kDefaultBoxName;
    }
    splug_value_ref old_name = nullptr;
    {
        // Old and new names change places under the mutex, and the old one is released only after
        // unlocking. By then gBox_Name already points to the new value, so a reader holding the
        // mutex cannot reach a released one.
        std::lock_guard lock(gPlugIn_StateMutex);
        old_name = gBox_Name;
        gBox_Name = stored;
    }
    splug_release(old_name);
}

splug_status SonmerithAudio_Initialize(splug_driver_ref driver, splug_host_ref host) {
    if (!IsOurs(driver)) return SPLUG_ERROR_BAD_OBJECT;
    if (host == nullptr) return SPLUG_ERROR_ILLEGAL_OPERATION;
    // The host goes in first, since the storage reads that follow are calls to it through
    // host_link. The release order makes what was written before the store visible to a thread
    // that loads the pointer with acquire.
    gPlugIn_Host.store(host, std::memory_order_release);
    ReadStoredAcquired();
    ReadStoredName();
    std::uint32_t numerator = 1;
    std::uint32_t denominator = 1;
    host_link::HostTimebase(numerator, denominator);
    // Taken only now because ReadStoredAcquired and ReadStoredName each take the same mutex
    // themselves; holding it around them would lock it twice on one thread.
    // UpdateHostTicksPerFrameLocked expects it to be held.
    std::lock_guard lock(gPlugIn_StateMutex);
    DeviceObject::UpdateHostTicksPerFrameLocked(numerator, denominator);
    return SPLUG_OK;
}

// The device set is fixed.
splug_status SonmerithAudio_CreateDevice(splug_driver_ref driver, splug_value_ref, const splug_client_info*,
                                         splug_object_id*) {
    return IsOurs(driver) ? SPLUG_ERROR_UNSUPPORTED_OPERATION : SPLUG_ERROR_BAD_OBJECT;
}

splug_status SonmerithAudio_DestroyDevice(splug_driver_ref driver, splug_object_id) {
    return IsOurs(driver) ? SPLUG_ERROR_UNSUPPORTED_OPERATION : SPLUG_ERROR_BAD_OBJECT;
}

// Success for the device, '!obj' for anything else.
splug_status ForDeviceOnly(splug_driver_ref driver, splug_object_id device) {
    // The && binds tighter than the ?:, so both conditions have to hold. Stream and control ids,
    // though valid for properties, are refused here too.
    return IsOurs(driver) && device == kObjectID_Device ? SPLUG_OK : SPLUG_ERROR_BAD_OBJECT;
}

// Clients are not kept.
splug_status SonmerithAudio_AddDeviceClient(splug_driver_ref driver, splug_object_id device, const splug_client_info*) {
    return ForDeviceOnly(driver, device);
}

splug_status SonmerithAudio_RemoveDeviceClient(splug_driver_ref driver, splug_object_id device,
                                               const splug_client_info*) {
    return ForDeviceOnly(driver, device);
}

splug_status SonmerithAudio_PerformDeviceConfigurationChange(splug_driver_ref driver, splug_object_id device,
                                                             std::uint64_t action, void*) {
    const splug_status status = ForDeviceOnly(driver, device);
    if (status != SPLUG_OK) return status;
    // The action is the sample rate itself, as SetNominalSampleRateAsync put it into the request.
    // Another kind of configuration change would need a way to be told apart from a rate.
    return DeviceObject::PerformSampleRateChange(action);
}

// Nothing has to be undone: the nominal rate is left alone when the change is requested and is
// written only when it is performed.
splug_status SonmerithAudio_AbortDeviceConfigurationChange(splug_driver_ref driver, splug_object_id device,
                                                           std::uint64_t, void*) {
    return ForDeviceOnly(driver, device);
}

// ---- Properties --------------------------------------------------------------------------------

// The object a property operation names, or the status that refuses the call: '!obj' for
// another driver or an unknown object, 'nope' for a null address.
splug_status PropertyTarget(splug_driver_ref driver, splug_object_id id, const splug_property_address* address,
                            AudioObject*& object) {
    // The address is tested before the lookup, so a null address with an unknown object id gives
    // 'nope', not '!obj'. The object is written only when both earlier tests pass, and callers may
    // use it only after SPLUG_OK.
    if (!IsOurs(driver)) return SPLUG_ERROR_BAD_OBJECT;
    if (address == nullptr) return SPLUG_ERROR_ILLEGAL_OPERATION;
    object = FindObject(id);
    return object == nullptr ? SPLUG_ERROR_BAD_OBJECT : SPLUG_OK;
}

bool SonmerithAudio_HasProperty(splug_driver_ref driver, splug_object_id id, pid_t,
                                const splug_property_address* address) {
    AudioObject* object = nullptr;
    // There is no status to return, so a foreign driver, a null address and an unknown object all
    // read as false, the same as a property the object lacks.
    if (PropertyTarget(driver, id, address, object) != SPLUG_OK) return false;
    return object->HasProperty(*address);
}

splug_status SonmerithAudio_IsPropertySettable(splug_driver_ref driver, splug_object_id id, pid_t,
                                               const splug_property_address* address, bool* out_settable) {
    AudioObject* object = nullptr;
    if (const splug_status status = PropertyTarget(driver, id, address, object); status != SPLUG_OK) {
        return status;
    }
    // Tested after the target, so a bad object is reported ahead of a null result pointer. The
    // size, get and set operations below keep the same order.
    if (out_settable == nullptr) return SPLUG_ERROR_ILLEGAL_OPERATION;
    return object->IsPropertySettable(*address, *out_settable);
}

splug_status SonmerithAudio_GetPropertyDataSize(splug_driver_ref driver, splug_object_id id, pid_t,
                                                const splug_property_address* address, std::uint32_t qualifier_size,
                                                const void* qualifier, std::uint32_t* out_size) {
    AudioObject* object = nullptr;
    if (const splug_status status = PropertyTarget(driver, id, address, object); status != SPLUG_OK) {
        return status;
    }
    if (out_size == nullptr) return SPLUG_ERROR_ILLEGAL_OPERATION;
    return object->GetPropertyDataSize(*address, {qualifier_size, qualifier}, *out_size);
}

splug_status SonmerithAudio_GetPropertyData(splug_driver_ref driver, splug_object_id id, pid_t,
                                            const splug_property_address* address, std::uint32_t qualifier_size,
                                            const void* qualifier, std::uint32_t data_size, std::uint32_t* out_size,
                                            void* out_data) {
    AudioObject* object = nullptr;
    if (const splug_status status = PropertyTarget(driver, id, address, object); status != SPLUG_OK) {
        return status;
    }
    if (out_size == nullptr || out_data == nullptr) return SPLUG_ERROR_ILLEGAL_OPERATION;
    // The data size is the room in the caller's buffer, and the size of the answer comes back
    // separately. The qualifier's size and pointer travel as one Qualifier, from which
    // DataSourceControl, for one, takes its item number.
    return object->GetPropertyData(*address, {qualifier_size, qualifier}, data_size, *out_size, out_data);
}

splug_status SonmerithAudio_SetPropertyData(splug_driver_ref driver, splug_object_id id, pid_t,
                                            const splug_property_address* address, std::uint32_t qualifier_size,
                                            const void* qualifier, std::uint32_t data_size, const void* data) {
    AudioObject* object = nullptr;
    if (const splug_status status = PropertyTarget(driver, id, address, object); status != SPLUG_OK) {
        return status;
    }
    if (data == nullptr) return SPLUG_ERROR_ILLEGAL_OPERATION;
    // The size is not judged here; the object's WriteProperty compares it with the type the
    // selector needs, such as a double for the nominal rate.
    return object->SetPropertyData(*address, {qualifier_size, qualifier}, data_size, data);
}

// ---- IO ----------------------------------------------------------------------------------------

splug_status SonmerithAudio_StartIO(splug_driver_ref driver, splug_object_id device, std::uint32_t) {
    const splug_status status = ForDeviceOnly(driver, device);
    // The client id is ignored and only the number of starts is kept, so two starts by one client
    // need two stops.
    return status != SPLUG_OK ? status : StartDeviceIO();
}

splug_status SonmerithAudio_StopIO(splug_driver_ref driver, splug_object_id device, std::uint32_t) {
    const splug_status status = ForDeviceOnly(driver, device);
    return status != SPLUG_OK ? status : StopDeviceIO();
}

splug_status SonmerithAudio_GetZeroTimeStamp(splug_driver_ref driver, splug_object_id device, std::uint32_t,
                                             double* out_sample_time, std::uint64_t* out_host_time,
                                             std::uint64_t* out_seed) {
    const splug_status status = ForDeviceOnly(driver, device);
    if (status != SPLUG_OK) return status;
    // Refused before the clock is asked, because GetDeviceZeroTimeStamp may move on by a period; a
    // refused call leaves the clock as it was.
    if (out_sample_time == nullptr || out_host_time == nullptr || out_seed == nullptr) {
        return SPLUG_ERROR_ILLEGAL_OPERATION;
    }
    const ZeroTimeStamp stamp = GetDeviceZeroTimeStamp();
    *out_sample_time = stamp.sample_time;
    *out_host_time = stamp.host_time;
    *out_seed = stamp.seed;
    return SPLUG_OK;
}

splug_status SonmerithAudio_WillDoIOOperation(splug_driver_ref driver, splug_object_id device, std::uint32_t,
                                              std::uint32_t operation, bool* out_will_do, bool* out_will_do_in_place) {
    const splug_status status = ForDeviceOnly(driver, device);
    if (status != SPLUG_OK) return status;
    // Either result may be left out by passing null. The operations named here have to match those
    // DoIOOperation carries out.
    if (out_will_do != nullptr) {
        *out_will_do = operation == SPLUG_IO_READ_INPUT || operation == SPLUG_IO_WRITE_MIX;
    }
    // Set for any operation, also one the driver will not do. DoIOOperation works in the main
    // buffer alone and ignores the secondary one.
    if (out_will_do_in_place != nullptr) *out_will_do_in_place = true;
    return SPLUG_OK;
}

splug_status SonmerithAudio_BeginIOOperation(splug_driver_ref driver, splug_object_id device, std::uint32_t,
                                             std::uint32_t, std::uint32_t, const splug_io_cycle_info*) {
    return ForDeviceOnly(driver, device);
}

// Real-time safe: touches only the loopback ring and its heads.
splug_status SonmerithAudio_DoIOOperation(splug_driver_ref driver, splug_object_id device, splug_object_id stream,
                                          std::uint32_t, std::uint32_t operation, std::uint32_t frame_count,
                                          const splug_io_cycle_info* cycle, void* main_buffer, void*) {
    const splug_status status = ForDeviceOnly(driver, device);
    if (status != SPLUG_OK) return status;
    // Either stream is accepted with either operation: the operation alone decides whether the
    // ring is written or read.
    if (stream != kObjectID_Stream_Input && stream != kObjectID_Stream_Output) {
        return SPLUG_ERROR_BAD_OBJECT;
    }
    // Only the write needs the cycle, for the sample time at which the mix goes into the ring. The
    // read is given no position, so it accepts a null cycle.
    if (operation == SPLUG_IO_WRITE_MIX) {
        if (cycle == nullptr || main_buffer == nullptr) return SPLUG_ERROR_ILLEGAL_OPERATION;
        // The cycle's own position, not its output time: the mix belongs where the cycle is.
        LoopbackWriteMix(cycle->main_time.sample_time, frame_count, static_cast<const float*>(main_buffer));
    } else if (operation == SPLUG_IO_READ_INPUT) {
        if (main_buffer == nullptr) return SPLUG_ERROR_ILLEGAL_OPERATION;
        LoopbackReadInput(frame_count, static_cast<float*>(main_buffer));
    }
    // An operation other than these two succeeds with the buffer untouched, in line with
    // WillDoIOOperation, which declines it.
    return SPLUG_OK;
}

splug_status SonmerithAudio_EndIOOperation(splug_driver_ref driver, splug_object_id device, std::uint32_t,
                                           std::uint32_t, std::uint32_t, const splug_io_cycle_info*) {
    return ForDeviceOnly(driver, device);
}

}  // namespace
}  // namespace sonmerith::driver

// The factory, the one symbol the module exports: the driver reference for the plug-in type,
// null for any other. The reference count does not change.
extern "C" __attribute__((visibility("default"))) void* SonmerithAudio_Create(const void* /*allocator*/,
                                                                              const splug_uuid* requested_type) {
    using namespace sonmerith::driver;
    // Null is tested first, since SameUUID reads through the reference. A null return is the only
    // sign of failure here.
    if (requested_type == nullptr || !SameUUID(*requested_type, kPlugInType)) return nullptr;
    // A void* cannot carry const, so it is cast away; the table and the pointer to it are
    // themselves const and must never be written through the result. QueryInterface hands out the
    // same address.
    return const_cast<splug_driver_interface**>(DriverReference());
}
