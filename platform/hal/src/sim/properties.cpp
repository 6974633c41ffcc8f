// Properties of the system object and the devices, and their listeners.

#include "system_impl.hpp"

#include <cstring>
#include <expected>

namespace sonmerith::hal::sim {

using detail::Node;

namespace {

// A property's value as bytes: a fixed-size value, an array (partial reads allowed) or a
// string (handed out as a fresh reference only when it is copied out).
struct Value {
    // The shape decides what a short buffer does to a read: a fixed value or a string handle needs
    // its full size, an array is cut to whole elements.
    enum class Shape { fixed, array, string } shape = Shape::fixed;
    std::vector<std::byte> bytes;
    std::size_t element = 1;
    std::optional<StringRef> string;

    template <typename T>
    static Value of(const T& value) {
        Value v;
        v.bytes.resize(sizeof(T));
        std::memcpy(v.bytes.data(), &value, sizeof(T));
        return v;
    }
    template <typename T>
    static Value array_of(const std::vector<T>& values) {
        Value v;
        v.shape = Shape::array;
        v.element = sizeof(T);
        v.bytes.resize(values.size() * sizeof(T));
        // An empty vector may give a null data pointer, which memcpy must not be passed even for
        // zero bytes.
        if (!values.empty()) std::memcpy(v.bytes.data(), values.data(), v.bytes.size());
        return v;
    }
    std::uint32_t size() const {
        return shape == Shape::string ? static_cast<std::uint32_t>(sizeof(StringRef::Handle))
                                      : static_cast<std::uint32_t>(bytes.size());
    }
};

// A null string still counts as a value, while an unreadable one gives nullopt, which value_of
// turns into unknown_property.
std::optional<StringRef> device_string(const std::string& text, StringBehaviour behaviour) {
    switch (behaviour) {
        case StringBehaviour::direct: return StringRef::create(text, StringRef::Form::direct);
        case StringBehaviour::copy_only: return StringRef::create(text, StringRef::Form::copy_only);
        case StringBehaviour::copy_fails: return StringRef::create(text, StringRef::Form::copy_fails);
        case StringBehaviour::null: return StringRef();
        case StringBehaviour::unreadable: break;
    }
    return std::nullopt;
}

// Builds a header followed by one AudioBuffer for each entry, with channel counts but no data. For
// {2, 1} that is a count of 2, then buffers of 2 and 1 channels; an empty list gives a count of 0.
Value buffer_list(const std::vector<std::uint32_t>& channels) {
    Value v;
    const auto count = static_cast<std::uint32_t>(channels.size());
    v.bytes.resize(buffer_list_size(count));
    const BufferListHeader header{count, 0};
    std::memcpy(v.bytes.data(), &header, sizeof(header));
    for (std::uint32_t i = 0; i < count; ++i) {
        const AudioBuffer entry{channels[i], 0, nullptr};
        std::memcpy(v.bytes.data() + sizeof(header) + i * sizeof(AudioBuffer), &entry, sizeof(entry));
    }
    return v;
}

// Has to name the same selectors as the switch in value_of, since has_property answers from this
// list without building a value.
bool device_selector(Selector s) {
    return s == selector::uid || s == selector::name || s == selector::stream_configuration ||
           s == selector::nominal_rate || s == selector::available_rates || s == selector::transport_type ||
           s == selector::alive;
}

// The value of a property, with the state lock held; a failure status otherwise.
std::expected<Value, Status> value_of(const System::Impl& impl, ObjectId object, const PropertyAddress& address) {
    if (object == system_object) {
        if (address.selector == selector::devices) {
            std::vector<ObjectId> listed;
            for (const auto& [id, n] : impl.nodes) {
                // Devices that are hidden, unplugged or destroyed keep their nodes but are left
                // out of the list.
                if (n->listed && !n->gone && !n->removed) listed.push_back(id);
            }
            return Value::array_of(listed);
        }
        if (address.selector == selector::default_output) return Value::of(impl.default_output);
        return std::unexpected(status::unknown_property);
    }
    const Node* n = impl.node(object);
    if (n == nullptr || n->removed) return std::unexpected(status::bad_object);
    // An unplugged device reports itself as not alive whatever its alive field holds, and every
    // other selector fails as if the object did not exist.
    if (n->gone) {
        if (address.selector == selector::alive) return Value::of(std::uint32_t{0});
        return std::unexpected(status::bad_object);
    }
    const auto& d = n->description;
    // An aggregate runs on its main sub-device's clock, so its rates are read from there; its
    // strings, buffers and transport remain its own.
    const Node& clocked = n->main != nullptr ? *n->main : *n;
    switch (address.selector) {
        case selector::uid:
        case selector::name: {
            const bool uid = address.selector == selector::uid;
            auto string = device_string(uid ? d.uid : d.name, uid ? d.uid_behaviour : d.name_behaviour);
            if (!string) return std::unexpected(status::unknown_property);
            Value v;
            v.shape = Value::Shape::string;
            v.string = std::move(*string);
            return v;
        }
        case selector::stream_configuration:
            // The scope matters for this selector alone: a stream configuration belongs to one
            // direction, so another scope is an unknown property.
            if (address.scope == scope::input) return buffer_list(d.input_buffers);
            if (address.scope == scope::output) return buffer_list(d.output_buffers);
            return std::unexpected(status::unknown_property);
        case selector::nominal_rate: return Value::of(clocked.description.nominal_rate);
        case selector::available_rates: return Value::array_of(clocked.description.accepted_rates);
        case selector::transport_type: return Value::of(d.transport);
        case selector::alive: return Value::of(std::uint32_t{n->alive ? 1u : 0u});
        default: return std::unexpected(status::unknown_property);
    }
}

// Picks the reads that must first take in what other processes wrote: the default output and the
// nominal rate of any object.
bool watched_by_state_file(ObjectId object, const PropertyAddress& address) {
    return (object == system_object && address.selector == selector::default_output) ||
           address.selector == selector::nominal_rate;
}

}  // namespace

bool System::has_property(ObjectId object, const PropertyAddress& address) {
    std::lock_guard lock(impl_->state);
    if (object == system_object) {
        return address.selector == selector::devices || address.selector == selector::default_output;
    }
    const Node* n = impl_->node(object);
    if (n == nullptr || n->removed) return false;
    if (n->gone) return address.selector == selector::alive;
    if (address.selector == selector::stream_configuration) {
        return address.scope == scope::input || address.scope == scope::output;
    }
    return device_selector(address.selector);
}

Status System::is_property_settable(ObjectId object, const PropertyAddress& address, bool& settable) {
    std::lock_guard lock(impl_->state);
    // Computed for its error alone, so an unknown object or property fails and leaves settable
    // untouched.
    auto value = value_of(*impl_, object, address);
    if (!value) return value.error();
    settable = (object == system_object && address.selector == selector::default_output) ||
               (object != system_object && address.selector == selector::nominal_rate);
    return status::ok;
}

Status System::property_size(ObjectId object, const PropertyAddress& address, std::uint32_t& size) {
    // An injected fault that is not a failure reports success with a size of 0, before the object
    // is even looked up.
    if (auto fault = impl_->strike(Call::property_size, object, &address)) {
        if (fault->effect == Fault::Effect::fail) return fault->status;
        size = 0;
        return status::ok;
    }
    // Done before locking, because the refresh takes the state lock itself.
    if (watched_by_state_file(object, address)) impl_->refresh_persisted_state();
    std::lock_guard lock(impl_->state);
    auto value = value_of(*impl_, object, address);
    if (!value) return value.error();
    size = value->size();
    return status::ok;
}

Status System::read_property(ObjectId object, const PropertyAddress& address, std::uint32_t& size, void* data) {
    // A failing fault ends the read here. Another effect is held back until the property has been
    // found, so a bad object or property still gives its own error.
    auto fault = impl_->strike(Call::read_property, object, &address);
    if (fault && fault->effect == Fault::Effect::fail) return fault->status;
    if (watched_by_state_file(object, address)) impl_->refresh_persisted_state();
    if (data == nullptr) return status::illegal_operation;
    Value value;
    {
        std::lock_guard lock(impl_->state);
        auto found = value_of(*impl_, object, address);
        if (!found) return found.error();
        // Moved out so that the copying below runs without the state lock.
        value = std::move(*found);
    }
    const bool null_answer = fault.has_value();  // answers 0 with a null id
    switch (value.shape) {
        case Value::Shape::string: {
            if (size < sizeof(StringRef::Handle)) return status::bad_size;
            // Taken after the size check, so a refused read leaves no extra reference behind. On
            // success the caller receives that reference.
            const StringRef::Handle handle = null_answer ? nullptr : value.string->retain_handle();
            std::memcpy(data, &handle, sizeof(handle));
            size = sizeof(handle);
            return status::ok;
        }
        case Value::Shape::fixed:
            if (size < value.bytes.size()) return status::bad_size;
            if (null_answer) std::fill(value.bytes.begin(), value.bytes.end(), std::byte{0});
            std::memcpy(data, value.bytes.data(), value.bytes.size());
            size = static_cast<std::uint32_t>(value.bytes.size());
            return status::ok;
        case Value::Shape::array: {
            // Rounds down to whole elements: with 4-byte elements, 12 bytes of value and room for
            // 10, two elements and 8 bytes are copied. A short buffer is thus no error, and size
            // tells the caller how much arrived.
            const std::size_t whole = null_answer ? 0 : std::min<std::size_t>(size, value.bytes.size()) / value.element;
            const std::size_t bytes = whole * value.element;
            if (bytes > 0) std::memcpy(data, value.bytes.data(), bytes);
            size = static_cast<std::uint32_t>(bytes);
            return status::ok;
        }
    }
    return status::ok;
}

Status System::write_property(ObjectId object, const PropertyAddress& address, std::uint32_t size, const void* data) {
    if (auto fault = impl_->strike(Call::write_property, object, &address)) {
        // A fault other than a failure claims success while nothing is written.
        return fault->effect == Fault::Effect::fail ? fault->status : status::ok;
    }
    {
        std::lock_guard lock(impl_->state);
        // Checks that the property exists before the data is looked at. The lock is dropped again
        // because both setters below take it themselves.
        auto value = value_of(*impl_, object, address);
        if (!value) return value.error();
    }
    if (data == nullptr) return status::illegal_operation;
    if (object == system_object && address.selector == selector::default_output) {
        if (size != sizeof(ObjectId)) return status::bad_size;
        ObjectId device = no_object;
        std::memcpy(&device, data, sizeof(device));
        // Refused here because change_default_output takes no_object as a request to have no
        // default.
        if (device == no_object) return status::bad_object;
        return impl_->change_default_output(device, true);
    }
    if (object != system_object && address.selector == selector::nominal_rate) {
        if (size != sizeof(double)) return status::bad_size;
        double rate = 0;
        std::memcpy(&rate, data, sizeof(rate));
        return impl_->write_nominal_rate(object, rate);
    }
    return status::illegal_operation;
}

Status System::add_listener(ObjectId object, const PropertyAddress& address, ListenerProc proc, void* client) {
    if (auto fault = impl_->strike(Call::add_listener, object, &address)) {
        return fault->effect == Fault::Effect::fail ? fault->status : status::ok;
    }
    if (proc == nullptr) return status::illegal_operation;
    {
        std::lock_guard lock(impl_->state);
        if (object != system_object) {
            const Node* n = impl_->node(object);
            // An unplugged device still accepts listeners; a destroyed aggregate does not.
            if (n == nullptr || n->removed) return status::bad_object;
        }
    }
    // Adding the same listener twice registers it once and reports success both times.
    impl_->notifier.add(object, address, proc, client);
    return status::ok;
}

Status System::remove_listener(ObjectId object, const PropertyAddress& address, ListenerProc proc, void* client) {
    if (auto fault = impl_->strike(Call::remove_listener, object, &address)) {
        return fault->effect == Fault::Effect::fail ? fault->status : status::ok;
    }
    // Called without the state lock: removal may wait for a listener in progress, and that
    // listener may be reading a property that needs the lock. The object is not looked up, so
    // listeners of a device that has gone can still be removed.
    impl_->notifier.remove(object, address, proc, client);
    return status::ok;
}

}  // namespace sonmerith::hal::sim
