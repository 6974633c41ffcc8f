// Output units: configuration, lifecycle and the pull of input from inside input callbacks.

#include "system_impl.hpp"

#include <cstring>

namespace sonmerith::hal::sim {

using detail::Node;
using detail::Unit;

namespace {

// The sample buffers are float arrays, so nothing but 32-bit float PCM is accepted. Interleaving
// is left open, because the client handles both layouts; the sample rate is not checked here.
bool valid_format(const StreamFormat& f) {
    return f.format_id == linear_pcm && (f.format_flags & format_flag::is_float) != 0 && f.bits_per_channel == 32 &&
           f.channels_per_frame > 0 && f.frames_per_packet == 1;
}

// The channel map a unit reports: what was set, the identity default, or the device's lie.
std::vector<std::int32_t> reported_map(const Unit& unit, const Node* device, Element element) {
    // A lying device's map wins over what was set, for either element. Only the report changes:
    // the client routes by the unit's own maps.
    if (device != nullptr && device->lying) return device->reported_map;
    const auto& set = element == output_element ? unit.output_map : unit.input_map;
    if (!set.empty()) return set;
    std::vector<std::int32_t> identity;
    if (element == output_element) {
        const std::uint32_t outputs = device != nullptr ? device->description.output_channels() : 0;
        for (std::uint32_t c = 0; c < outputs; ++c) {
            // One entry per device output: a stereo stream on a four-channel device gives {0, 1,
            // -1, -1}. Without a device the list is empty.
            identity.push_back(c < unit.render_format.channels_per_frame ? static_cast<std::int32_t>(c) : -1);
        }
    } else {
        for (std::uint32_t c = 0; c < unit.capture_format.channels_per_frame; ++c) {
            identity.push_back(static_cast<std::int32_t>(c));
        }
    }
    return identity;
}

}  // namespace

// Takes no lock itself. Callers hold state, and the pointer may dangle once they release it and
// another thread disposes of the unit.
Unit* System::Impl::unit(UnitId id) const {
    auto it = units.find(id);
    return it == units.end() ? nullptr : it->second.get();
}

// The object a fault is matched against. It locks state itself, so callers evaluate it before
// taking that lock. A default output that has never started has no device of its own and stands
// for the current default device.
ObjectId System::Impl::unit_fault_object(UnitId id) const {
    std::lock_guard lock(state);
    const Unit* u = unit(id);
    if (u == nullptr) return no_object;
    return u->kind == UnitKind::default_output && u->device == no_object ? default_output : u->device;
}

Status System::unit_create(UnitKind kind, UnitId& id) {
    // Injected faults come first in each unit call. One with the fail effect returns its status;
    // any other makes the call report success without doing its work, here with no_unit as the id.
    if (auto fault = impl_->strike(Call::unit_create, no_object, nullptr)) {
        if (fault->effect == Fault::Effect::fail) return fault->status;
        id = no_unit;
        return status::ok;
    }
    std::lock_guard lock(impl_->state);
    auto u = std::make_unique<Unit>();
    u->id = impl_->next_unit++;
    u->kind = kind;
    // The client keeps a reference to the Unit. The Unit lives on the heap, so moving its
    // unique_ptr into the map does not invalidate that reference.
    u->client = std::make_unique<detail::UnitClient>(*u);
    id = u->id;
    impl_->units.emplace(id, std::move(u));
    return status::ok;
}

Status System::unit_dispose(UnitId id) {
    if (auto fault = impl_->strike(Call::unit_dispose, impl_->unit_fault_object(id), nullptr)) {
        return fault->effect == Fault::Effect::fail ? fault->status : status::ok;
    }
    {
        std::lock_guard lock(impl_->state);
        Unit* u = impl_->unit(id);
        if (u == nullptr) return status::bad_unit;
        // Erasing the unit here would destroy the client while its cycle is still executing it, so
        // a callback cannot dispose of its own unit.
        if (u->node != nullptr && u->node->in_cycle_on_this_thread()) {
            return status::illegal_operation;
        }
    }
    // Called with state released, because unit_stop takes followers_mutex before state. The unit
    // has to leave its node before erase destroys the client.
    unit_stop(id);
    std::lock_guard lock(impl_->state);
    impl_->units.erase(id);
    return status::ok;
}

Status System::unit_property_size(UnitId id, const PropertyAddress& address, std::uint32_t& size) {
    if (auto fault = impl_->strike(Call::unit_property_size, impl_->unit_fault_object(id), &address)) {
        if (fault->effect == Fault::Effect::fail) return fault->status;
        size = 0;
        return status::ok;
    }
    std::lock_guard lock(impl_->state);
    const Unit* u = impl_->unit(id);
    if (u == nullptr) return status::bad_unit;
    switch (address.selector) {
        case unit_property::enable_io:
        case unit_property::current_device: size = 4; return status::ok;
        case unit_property::stream_format: size = sizeof(StreamFormat); return status::ok;
        case unit_property::channel_map: {
            const Node* device = impl_->node(u->device);
            // Four bytes per entry of the map that would be reported, so an output map left unset
            // on an eight-channel device needs 32 bytes.
            size = static_cast<std::uint32_t>(4 * reported_map(*u, device, address.element).size());
            return status::ok;
        }
        default: return status::unknown_property;
    }
}

Status System::unit_read_property(UnitId id, const PropertyAddress& address, std::uint32_t& size, void* data) {
    if (auto fault = impl_->strike(Call::unit_read_property, impl_->unit_fault_object(id), &address)) {
        // With a fault that does not fail, size and data stay as the caller passed them in,
        // despite the ok status.
        return fault->effect == Fault::Effect::fail ? fault->status : status::ok;
    }
    if (data == nullptr) return status::illegal_operation;
    std::lock_guard lock(impl_->state);
    const Unit* u = impl_->unit(id);
    if (u == nullptr) return status::bad_unit;
    // On entry size is the room in data, on return the bytes written. A larger buffer is accepted,
    // a smaller one is refused with nothing copied.
    auto fixed = [&](const auto& value) {
        if (size < sizeof(value)) return status::bad_size;
        std::memcpy(data, &value, sizeof(value));
        size = sizeof(value);
        return status::ok;
    };
    switch (address.selector) {
        case unit_property::enable_io: {
            if (address.scope == scope::input && address.element == input_element) {
                return fixed(std::uint32_t{u->input_enabled ? 1u : 0u});
            }
            if (address.scope == scope::output && address.element == output_element) {
                return fixed(std::uint32_t{u->output_enabled ? 1u : 0u});
            }
            return status::illegal_operation;
        }
        case unit_property::current_device: {
            // A stopped default output follows the system default. While running it reports the
            // device it was started on, which unit_start stored, even if the default has changed
            // since.
            const ObjectId device =
                u->kind == UnitKind::default_output && !u->running ? impl_->default_output : u->device;
            return fixed(device);
        }
        case unit_property::stream_format:
            // Scopes are seen from the unit: samples to play enter on the input scope of the
            // output element, and captured samples leave on the output scope of the input element.
            // That is why formats cross scope and element while enable_io pairs them.
            if (address.scope == scope::input && address.element == output_element) {
                return fixed(u->render_format);
            }
            if (address.scope == scope::output && address.element == input_element) {
                return fixed(u->capture_format);
            }
            return status::illegal_operation;
        case unit_property::channel_map: {
            if (address.scope != scope::output ||
                (address.element != output_element && address.element != input_element)) {
                return status::illegal_operation;
            }
            const auto map = reported_map(*u, impl_->node(u->device), address.element);
            // Unlike the fixed properties, a map is cut to whole entries that fit: with room for
            // 10 bytes, two entries are copied and size becomes 8.
            const std::size_t entries = std::min<std::size_t>(size / 4, map.size());
            if (entries > 0) std::memcpy(data, map.data(), entries * 4);
            size = static_cast<std::uint32_t>(entries * 4);
            return status::ok;
        }
        default: return status::unknown_property;
    }
}

Status System::unit_write_property(UnitId id, const PropertyAddress& address, std::uint32_t size, const void* data) {
    if (auto fault = impl_->strike(Call::unit_write_property, impl_->unit_fault_object(id), &address)) {
        return fault->effect == Fault::Effect::fail ? fault->status : status::ok;
    }
    // Null with size 0 gets past this check, but each property below refuses size 0 before it
    // copies from data.
    if (data == nullptr && size != 0) return status::illegal_operation;
    std::lock_guard lock(impl_->state);
    Unit* u = impl_->unit(id);
    if (u == nullptr) return status::bad_unit;
    // The client reads formats, maps and switches in its cycles without locking state, and its
    // buffers were sized from the formats at start, so none of these may change while the unit
    // runs.
    if (u->running) return status::illegal_operation;
    switch (address.selector) {
        case unit_property::enable_io: {
            if (size != 4) return status::bad_size;
            // unit_initialize checks the switches against the device's channels, so they are fixed
            // from then on. Formats and maps stay writable until the unit starts.
            if (u->initialized) return status::initialized;
            std::uint32_t on = 0;
            std::memcpy(&on, data, 4);
            if (address.scope == scope::input && address.element == input_element) {
                // A default output cannot capture. Switching its input off is accepted, as it
                // changes nothing.
                if (u->kind == UnitKind::default_output && on != 0) {
                    return status::illegal_operation;
                }
                u->input_enabled = on != 0;
                return status::ok;
            }
            if (address.scope == scope::output && address.element == output_element) {
                u->output_enabled = on != 0;
                return status::ok;
            }
            return status::illegal_operation;
        }
        case unit_property::current_device: {
            if (size != sizeof(ObjectId)) return status::bad_size;
            ObjectId device = no_object;
            std::memcpy(&device, data, sizeof(device));
            if (impl_->live_node(device) == nullptr) return status::bad_device;
            // This kind follows the system default, so naming that device succeeds without storing
            // anything and naming another is refused.
            if (u->kind == UnitKind::default_output) {
                return device == impl_->default_output ? status::ok : status::illegal_operation;
            }
            if (u->initialized) return status::initialized;
            u->device = device;
            return status::ok;
        }
        case unit_property::stream_format: {
            if (size != sizeof(StreamFormat)) return status::bad_size;
            StreamFormat format;
            std::memcpy(&format, data, sizeof(format));
            if (!valid_format(format)) return status::unsupported_format;
            if (address.scope == scope::input && address.element == output_element) {
                u->render_format = format;
                return status::ok;
            }
            if (address.scope == scope::output && address.element == input_element) {
                u->capture_format = format;
                return status::ok;
            }
            return status::illegal_operation;
        }
        case unit_property::channel_map: {
            // Size 0 is refused, so a map once set can be replaced but not emptied back to the
            // identity default.
            if (size == 0 || size % 4 != 0) return status::bad_size;
            if (address.scope != scope::output) return status::illegal_operation;
            // Entries are not checked against the device or stream. Negative ones and those out of
            // range simply carry no sound in the client.
            std::vector<std::int32_t> map(size / 4);
            std::memcpy(map.data(), data, size);
            if (address.element == output_element) {
                u->output_map = std::move(map);
            } else if (address.element == input_element) {
                u->input_map = std::move(map);
            } else {
                return status::illegal_operation;
            }
            return status::ok;
        }
        default: return status::unknown_property;
    }
}

namespace {

// Sets a callback; a running unit's cycle reads it under its device's IO lock.
template <typename Assign>
Status set_callback(System::Impl& impl, UnitId id, Assign assign) {
    // Set only when the change has to wait for the device's IO lock.
    Node* running_on = nullptr;
    {
        std::lock_guard lock(impl.state);
        Unit* u = impl.unit(id);
        if (u == nullptr) return status::bad_unit;
        // A stopped unit needs only state. Inside the cycle this thread is already running under
        // the IO lock, so waiting for it would be waiting for itself.
        if (!u->running || u->node == nullptr || u->node->in_cycle_on_this_thread()) {
            assign(*u);
            return status::ok;
        }
        running_on = u->node;
    }
    // The first state lock is released by now, so io is not awaited with state held. Once io is
    // obtained, no cycle of that node can read the callback halfway through the change.
    std::lock_guard io(running_on->io);
    std::lock_guard lock(impl.state);
    // Looked up again because the unit may have been disposed of while this thread waited for io.
    Unit* u = impl.unit(id);
    if (u == nullptr) return status::bad_unit;
    assign(*u);
    return status::ok;
}

}  // namespace

Status System::unit_set_input_callback(UnitId id, RenderProc proc, void* client) {
    if (auto fault = impl_->strike(Call::unit_set_input_callback, impl_->unit_fault_object(id), nullptr)) {
        return fault->effect == Fault::Effect::fail ? fault->status : status::ok;
    }
    // Procedure and client pointer change under the same lock, so a cycle does not call the new
    // procedure with the old client.
    return set_callback(*impl_, id, [&](Unit& u) {
        u.input_proc = proc;
        u.input_client = client;
    });
}

Status System::unit_set_render_callback(UnitId id, RenderProc proc, void* client) {
    if (auto fault = impl_->strike(Call::unit_set_render_callback, impl_->unit_fault_object(id), nullptr)) {
        return fault->effect == Fault::Effect::fail ? fault->status : status::ok;
    }
    return set_callback(*impl_, id, [&](Unit& u) {
        u.render_proc = proc;
        u.render_client = client;
    });
}

Status System::unit_initialize(UnitId id) {
    if (auto fault = impl_->strike(Call::unit_initialize, impl_->unit_fault_object(id), nullptr)) {
        return fault->effect == Fault::Effect::fail ? fault->status : status::ok;
    }
    std::lock_guard lock(impl_->state);
    Unit* u = impl_->unit(id);
    if (u == nullptr) return status::bad_unit;
    // Initializing twice succeeds without checking the device again.
    if (u->initialized) return status::ok;
    // The device is only checked here, not stored. unit_start resolves it again, so a default
    // output may start on another device if the default changes in between.
    const ObjectId device = u->kind == UnitKind::default_output ? impl_->default_output : u->device;
    const Node* n = impl_->live_node(device);
    if (n == nullptr) return status::bad_device;
    if (!u->input_enabled && !u->output_enabled) return status::illegal_operation;
    // Each enabled direction needs at least one device channel. A unit with both directions
    // enabled therefore needs a device with inputs and outputs.
    if (u->input_enabled && n->description.input_channels() == 0) {
        return status::illegal_operation;
    }
    if (u->output_enabled && n->description.output_channels() == 0) {
        return status::illegal_operation;
    }
    u->initialized = true;
    return status::ok;
}

Status System::unit_uninitialize(UnitId id) {
    if (auto fault = impl_->strike(Call::unit_uninitialize, impl_->unit_fault_object(id), nullptr)) {
        return fault->effect == Fault::Effect::fail ? fault->status : status::ok;
    }
    {
        std::lock_guard lock(impl_->state);
        // Checked here because the status of unit_stop below is not looked at.
        if (impl_->unit(id) == nullptr) return status::bad_unit;
    }
    unit_stop(id);
    std::lock_guard lock(impl_->state);
    // The unit may have vanished between the two locks, in which case there is nothing left to
    // reset.
    if (Unit* u = impl_->unit(id)) u->initialized = false;
    return status::ok;
}

Status System::unit_start(UnitId id) {
    if (auto fault = impl_->strike(Call::unit_start, impl_->unit_fault_object(id), nullptr)) {
        return fault->effect == Fault::Effect::fail ? fault->status : status::ok;
    }
    // Taken before state, in the same order as in unit_stop, and held until attach returns. A
    // start and a stop from outside a cycle thus cannot interleave.
    std::lock_guard followers(impl_->followers_mutex);
    Unit* u = nullptr;
    Node* n = nullptr;
    {
        std::lock_guard lock(impl_->state);
        u = impl_->unit(id);
        if (u == nullptr) return status::bad_unit;
        if (!u->initialized) return status::uninitialized;
        if (u->running) return status::ok;
        const ObjectId device = u->kind == UnitKind::default_output ? impl_->default_output : u->device;
        n = impl_->live_node(device);
        if (n == nullptr) return status::bad_device;
        // Has to come before attach, since cycles may run the client from then on and need its
        // buffers sized for this node.
        u->client->prepare(*n);
        u->running = true;
        u->node = n;
        // For a default output this pins the device it started on, which current_device then
        // reports and faults are matched against.
        u->device = n->id;
    }
    impl_->attach(*n, *u->client);
    return status::ok;
}

Status System::unit_stop(UnitId id) {
    if (auto fault = impl_->strike(Call::unit_stop, impl_->unit_fault_object(id), nullptr)) {
        return fault->effect == Fault::Effect::fail ? fault->status : status::ok;
    }
    {
        std::lock_guard lock(impl_->state);
        Unit* u = impl_->unit(id);
        if (u == nullptr) return status::bad_unit;
        if (!u->running) return status::ok;
        // Detaching from within the cycle would remove the client that is being run. The unit
        // counts as stopped at once, and the client itself leaves later.
        if (u->node != nullptr && u->node->in_cycle_on_this_thread()) {
            // From inside its own callback: it leaves when the cycle ends.
            u->running = false;
            // Leaves a request only if the client is attached, so none stays pending for one that
            // is not.
            u->client->stop_requested = u->client->attached;
            u->node = nullptr;
            return status::ok;
        }
    }
    std::lock_guard followers(impl_->followers_mutex);
    Unit* u = nullptr;
    Node* n = nullptr;
    {
        std::lock_guard lock(impl_->state);
        u = impl_->unit(id);
        // Checked again, because another thread may have stopped or disposed of the unit while
        // this one waited for followers_mutex.
        if (u == nullptr || !u->running) return status::ok;
        n = u->node;
    }
    // Runs with state released. The unit still counts as running until detach returns, so property
    // writes are refused up to that point.
    if (n != nullptr) impl_->detach(*n, *u->client);
    std::lock_guard lock(impl_->state);
    u->running = false;
    u->node = nullptr;
    return status::ok;
}

Status System::unit_render(UnitId id, std::uint32_t& flags, const TimeStamp& time, std::uint32_t bus,
                           std::uint32_t frames, BufferList buffers) {
    (void)flags;
    (void)time;
    // Input can be pulled only on the thread and during the callback that capture has marked, and
    // only by the unit being called. Anything else is refused, and no lookup under state is
    // needed.
    detail::UnitClient* client = detail::rendering_unit();
    if (client == nullptr || client->unit().id != id) return status::illegal_operation;
    // Runs inside IO cycles, so strike is consulted only when the fault count is not zero.
    if (impl_->fault_count.load(std::memory_order_acquire) != 0) {
        if (auto fault = impl_->strike(Call::unit_render, client->unit().device, nullptr)) {
            return fault->effect == Fault::Effect::fail ? fault->status : status::ok;
        }
    }
    return client->render(bus, frames, buffers);
}

}  // namespace sonmerith::hal::sim
