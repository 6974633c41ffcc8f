#pragma once

// The one narrow interface behind every audio-system call. The simulated system
// (sim::System) implements it; a backend over real hardware could sit beside it. Production
// code does not call a backend directly: it uses the free functions of hal.hpp, which forward
// to the installed backend.
//
// Conventions shared by every method:
// - The answer is a Status; 0 is success. Out-parameters are written only on success.
// - Property data is raw bytes: `size` states the capacity of `data` on the way in and holds
//   the bytes written on the way out. A fixed-size value needs exactly its size or more;
//   arrays return as many whole elements as fit.
// - Thread safety: every method may be called from any thread. Methods that wait (stopping
//   and destroying IO procs, stopping and disposing units, removing listeners) return only
//   when the callback concerned is no longer running, except when called from inside that very
//   callback, where they return at once (destroying from inside is refused).
// - Real-time safe: only unit_render (from inside an input callback) and time().now_ns().

#include "sonmerith/hal/aggregate_description.hpp"
#include "sonmerith/hal/callbacks.hpp"
#include "sonmerith/hal/time_source.hpp"
#include "sonmerith/hal/types.hpp"
#include "sonmerith/hal/unit_types.hpp"

#include <cstdint>

namespace sonmerith::hal {

class Backend {
public:
    virtual ~Backend() = default;

    // --- Objects and properties -----------------------------------------------------------
    virtual bool has_property(ObjectId object, const PropertyAddress& address) = 0;
    virtual Status is_property_settable(ObjectId object, const PropertyAddress& address, bool& settable) = 0;
    virtual Status property_size(ObjectId object, const PropertyAddress& address, std::uint32_t& size) = 0;
    virtual Status read_property(ObjectId object, const PropertyAddress& address, std::uint32_t& size, void* data) = 0;
    // Success means the change was accepted: a device may apply it later, or not at all.
    virtual Status write_property(ObjectId object, const PropertyAddress& address, std::uint32_t size,
                                  const void* data) = 0;

    // A listener is identified by (object, address, proc, client). Adding the same one twice
    // registers it once. After remove_listener returns, the listener is not running and will
    // not run again.
    virtual Status add_listener(ObjectId object, const PropertyAddress& address, ListenerProc proc, void* client) = 0;
    virtual Status remove_listener(ObjectId object, const PropertyAddress& address, ListenerProc proc,
                                   void* client) = 0;

    // --- Device IO procs ------------------------------------------------------------------
    virtual Status create_io_proc(ObjectId device, IoProc proc, void* client, IoProcId& id) = 0;
    // Stops the proc first when it runs.
    virtual Status destroy_io_proc(ObjectId device, IoProcId id) = 0;
    virtual Status start_io_proc(ObjectId device, IoProcId id) = 0;
    // Stopping a stopped proc succeeds. On return the proc's callback is not running.
    virtual Status stop_io_proc(ObjectId device, IoProcId id) = 0;

    // --- Aggregate devices ----------------------------------------------------------------
    virtual Status create_aggregate(const AggregateDescription& description, ObjectId& id) = 0;
    // Stops every IO proc and unit on it first.
    virtual Status destroy_aggregate(ObjectId id) = 0;

    // --- Output units (see unit_types.hpp) ------------------------------------------------
    virtual Status unit_create(UnitKind kind, UnitId& id) = 0;
    virtual Status unit_dispose(UnitId unit) = 0;
    virtual Status unit_property_size(UnitId unit, const PropertyAddress& address, std::uint32_t& size) = 0;
    virtual Status unit_read_property(UnitId unit, const PropertyAddress& address, std::uint32_t& size, void* data) = 0;
    virtual Status unit_write_property(UnitId unit, const PropertyAddress& address, std::uint32_t size,
                                       const void* data) = 0;
    virtual Status unit_set_input_callback(UnitId unit, RenderProc proc, void* client) = 0;
    virtual Status unit_set_render_callback(UnitId unit, RenderProc proc, void* client) = 0;
    virtual Status unit_initialize(UnitId unit) = 0;
    virtual Status unit_uninitialize(UnitId unit) = 0;
    virtual Status unit_start(UnitId unit) = 0;
    virtual Status unit_stop(UnitId unit) = 0;
    // From inside the unit's input callback only: copies `frames` frames of the delivered
    // input (bus 1) into `buffers`, shaped by the output-scope stream format of element 1.
    // Buffers with null data are pointed at the unit's own storage. Real-time safe.
    virtual Status unit_render(UnitId unit, std::uint32_t& flags, const TimeStamp& time, std::uint32_t bus,
                               std::uint32_t frames, BufferList buffers) = 0;

    // --- Time -----------------------------------------------------------------------------
    virtual TimeSource& time() = 0;
};

}  // namespace sonmerith::hal
