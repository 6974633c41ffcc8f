#pragma once

// One audio object of the plug-in and its property dispatch.
//
// Each object class lists its properties as rows (selector, settable, scopes) and answers them
// through typed getters; the dispatch here turns the five property operations of the driver
// interface into row lookups and calls of `ReadProperty` and `WriteProperty`:
// - HasProperty: a row exists (rows marked for the input and output scopes only exist there);
// - IsPropertySettable: the row's flag, 'who?' without a row;
// - GetPropertyDataSize / GetPropertyData: the value read into a PropertySink, 'who?' without a
//   row;
// - SetPropertyData: 'who?' unless the row is settable; the object's writer checks and stores
//   the value and collects what the host must hear, which goes out after the state mutex is
//   released.
//
// None of the dispatch is real-time safe: values that change are read under the state mutex.

#include "host_link.hpp"
#include "property_sink.hpp"

#include "sonmerith/pluginhost/plugin_interface.h"

#include <cstdint>
#include <span>

namespace sonmerith::driver {

class AudioObject {
public:
    // One row of an object's property table.
    enum class Scopes {
        Any,          // the row exists in every scope
        InputOutput,  // HasProperty finds it only in the input and output scopes
    };
    struct PropertyRow {
        std::uint32_t selector;
        bool settable = false;
        Scopes scopes = Scopes::Any;
    };

    AudioObject(splug_object_id id, std::uint32_t base_class, std::uint32_t class_id, splug_object_id owner)
        : id_(id), base_class_(base_class), class_(class_id), owner_(owner) {}
    virtual ~AudioObject() = default;
    AudioObject(const AudioObject&) = delete;
    AudioObject& operator=(const AudioObject&) = delete;

    // ---- Getters (real-time safe) ---------------------------------------------------------

    splug_object_id GetID() const { return id_; }
    // 'bcls'
    std::uint32_t GetBaseClass() const { return base_class_; }
    // 'clas'
    std::uint32_t GetClass() const { return class_; }
    // 'stdv'
    splug_object_id GetOwner() const { return owner_; }

    // ---- Property dispatch (not real-time safe) -------------------------------------------

    bool HasProperty(const splug_property_address& address) const;
    splug_status IsPropertySettable(const splug_property_address& address, bool& settable) const;
    splug_status GetPropertyDataSize(const splug_property_address& address, const Qualifier& qualifier,
                                     std::uint32_t& size) const;
    splug_status GetPropertyData(const splug_property_address& address, const Qualifier& qualifier,
                                 std::uint32_t capacity, std::uint32_t& size, void* data) const;
    // Sends what the change has to tell the host after the object released the state mutex.
    splug_status SetPropertyData(const splug_property_address& address, const Qualifier& qualifier, std::uint32_t size,
                                 const void* data);

protected:
    // The object's properties.
    virtual std::span<const PropertyRow> Rows() const = 0;
    // Reads a property that Rows() lists. This base answers 'bcls', 'clas' and 'stdv'.
    virtual splug_status ReadProperty(const splug_property_address& address, const Qualifier& qualifier,
                                      PropertySink& sink) const;
    // Writes a settable property that Rows() lists.
    virtual splug_status WriteProperty(const splug_property_address& address, std::uint32_t size, const void* data,
                                       PendingHostCalls& pending);

private:
    const PropertyRow* FindRow(std::uint32_t selector) const;

    const splug_object_id id_;
    const std::uint32_t base_class_;
    const std::uint32_t class_;
    const splug_object_id owner_;
};

// Reads a value of exactly `size` bytes from a setter's data, or nothing when the size is off.
template <typename T>
std::optional<T> ExactValue(std::uint32_t size, const void* data) {
    return Qualifier{size, data}.As<T>();
}

}  // namespace sonmerith::driver
