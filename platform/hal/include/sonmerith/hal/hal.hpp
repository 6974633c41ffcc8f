#pragma once

// The audio object layer as production code calls it: free functions over the installed
// backend (backend.hpp explains the conventions: statuses, raw property bytes, which calls
// wait for callbacks).
//
// Which backend answers: the one installed with install_backend(); when none was installed
// before the first call, the simulated system for running programs is created
// (sim::System::for_running_program: the rig from SONMERITH_SIM_AUDIO, else the built-in rig,
// on the real-time clock). Tests install a sim::System of their own, usually through
// ScopedBackend, and must stop everything they started before uninstalling it.
//
// Typed helpers at the end read and write the common property shapes through the same raw
// calls, so injected faults reach them too.

#include "sonmerith/hal/backend.hpp"
#include "sonmerith/hal/string_ref.hpp"

#include <cstdint>
#include <cstring>
#include <expected>
#include <memory>
#include <type_traits>
#include <vector>

namespace sonmerith::hal {

// --- Installing a backend -------------------------------------------------------------------

// The backend in use; creates the running-program system on first use when none is installed.
Backend& backend();
// Installs `next` (null: none, so the next call creates the default) and returns the previous.
std::shared_ptr<Backend> install_backend(std::shared_ptr<Backend> next);

// Installs a backend for one scope (a test) and puts the previous one back at its end.
class ScopedBackend {
public:
    explicit ScopedBackend(std::shared_ptr<Backend> backend) : previous_(install_backend(std::move(backend))) {}
    ~ScopedBackend() { install_backend(std::move(previous_)); }
    ScopedBackend(const ScopedBackend&) = delete;
    ScopedBackend& operator=(const ScopedBackend&) = delete;

private:
    std::shared_ptr<Backend> previous_;
};

// --- Time -------------------------------------------------------------------------------------

inline TimeSource& time_source() { return backend().time(); }
inline std::uint64_t host_time_ns() { return backend().time().now_ns(); }
inline void sleep_for(std::chrono::nanoseconds duration) { backend().time().sleep_for(duration); }

// --- Properties -------------------------------------------------------------------------------

inline bool has_property(ObjectId object, const PropertyAddress& address) {
    return backend().has_property(object, address);
}
inline Status is_property_settable(ObjectId object, const PropertyAddress& address, bool& settable) {
    return backend().is_property_settable(object, address, settable);
}
inline Status property_size(ObjectId object, const PropertyAddress& address, std::uint32_t& size) {
    return backend().property_size(object, address, size);
}
inline Status read_property(ObjectId object, const PropertyAddress& address, std::uint32_t& size, void* data) {
    return backend().read_property(object, address, size, data);
}
inline Status write_property(ObjectId object, const PropertyAddress& address, std::uint32_t size, const void* data) {
    return backend().write_property(object, address, size, data);
}
inline Status add_listener(ObjectId object, const PropertyAddress& address, ListenerProc proc, void* client) {
    return backend().add_listener(object, address, proc, client);
}
inline Status remove_listener(ObjectId object, const PropertyAddress& address, ListenerProc proc, void* client) {
    return backend().remove_listener(object, address, proc, client);
}

// --- Device IO procs --------------------------------------------------------------------------

inline Status create_io_proc(ObjectId device, IoProc proc, void* client, IoProcId& id) {
    return backend().create_io_proc(device, proc, client, id);
}
inline Status destroy_io_proc(ObjectId device, IoProcId id) { return backend().destroy_io_proc(device, id); }
inline Status start_io_proc(ObjectId device, IoProcId id) { return backend().start_io_proc(device, id); }
inline Status stop_io_proc(ObjectId device, IoProcId id) { return backend().stop_io_proc(device, id); }

// --- Aggregate devices ------------------------------------------------------------------------

inline Status create_aggregate(const AggregateDescription& description, ObjectId& id) {
    return backend().create_aggregate(description, id);
}
inline Status destroy_aggregate(ObjectId id) { return backend().destroy_aggregate(id); }

// --- Output units -----------------------------------------------------------------------------

inline Status unit_create(UnitKind kind, UnitId& id) { return backend().unit_create(kind, id); }
inline Status unit_dispose(UnitId unit) { return backend().unit_dispose(unit); }
inline Status unit_property_size(UnitId unit, const PropertyAddress& address, std::uint32_t& size) {
    return backend().unit_property_size(unit, address, size);
}
inline Status unit_read_property(UnitId unit, const PropertyAddress& address, std::uint32_t& size, void* data) {
    return backend().unit_read_property(unit, address, size, data);
}
inline Status unit_write_property(UnitId unit, const PropertyAddress& address, std::uint32_t size, const void* data) {
    return backend().unit_write_property(unit, address, size, data);
}
inline Status unit_set_input_callback(UnitId unit, RenderProc proc, void* client) {
    return backend().unit_set_input_callback(unit, proc, client);
}
inline Status unit_set_render_callback(UnitId unit, RenderProc proc, void* client) {
    return backend().unit_set_render_callback(unit, proc, client);
}
inline Status unit_initialize(UnitId unit) { return backend().unit_initialize(unit); }
inline Status unit_uninitialize(UnitId unit) { return backend().unit_uninitialize(unit); }
inline Status unit_start(UnitId unit) { return backend().unit_start(unit); }
inline Status unit_stop(UnitId unit) { return backend().unit_stop(unit); }
inline Status unit_render(UnitId unit, std::uint32_t& flags, const TimeStamp& time, std::uint32_t bus,
                          std::uint32_t frames, BufferList buffers) {
    return backend().unit_render(unit, flags, time, bus, frames, buffers);
}

// --- Typed helpers ----------------------------------------------------------------------------

// A fixed-size value (double, std::uint32_t, ObjectId, StreamFormat, ...).
template <typename T>
    requires std::is_trivially_copyable_v<T>
std::expected<T, Status> read_value(ObjectId object, const PropertyAddress& address) {
    T value{};
    auto size = static_cast<std::uint32_t>(sizeof(T));
    if (const Status s = read_property(object, address, size, &value); s != status::ok) {
        return std::unexpected(s);
    }
    if (size != sizeof(T)) return std::unexpected(status::bad_size);
    return value;
}

template <typename T>
    requires std::is_trivially_copyable_v<T>
Status write_value(ObjectId object, const PropertyAddress& address, const T& value) {
    return write_property(object, address, static_cast<std::uint32_t>(sizeof(T)), &value);
}

// An array value (device list, available rates): asks for the size, then reads.
template <typename T>
    requires std::is_trivially_copyable_v<T>
std::expected<std::vector<T>, Status> read_array(ObjectId object, const PropertyAddress& address) {
    std::uint32_t size = 0;
    if (const Status s = property_size(object, address, size); s != status::ok) {
        return std::unexpected(s);
    }
    std::vector<T> values(size / sizeof(T));
    auto bytes = static_cast<std::uint32_t>(values.size() * sizeof(T));
    if (const Status s = read_property(object, address, bytes, values.data()); s != status::ok) {
        return std::unexpected(s);
    }
    values.resize(bytes / sizeof(T));
    return values;
}

// A string property (UID, name). The string may be null, lack a direct view, or hold bytes
// that are not valid UTF-8: see StringRef.
std::expected<StringRef, Status> read_string(ObjectId object, const PropertyAddress& address);

// The stream configuration of a device in `scope` (input or output): one entry per buffer,
// with `channels` set and no data.
std::expected<std::vector<AudioBuffer>, Status> read_stream_configuration(ObjectId device, Scope scope);

// Total channels of a device in `scope`; the failure of the read when it fails.
std::expected<std::uint32_t, Status> read_channel_count(ObjectId device, Scope scope);

}  // namespace sonmerith::hal
