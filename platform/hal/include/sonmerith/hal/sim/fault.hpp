#pragma once

// Injected failures: a rule names a call (and optionally the object, selector and scope it
// must concern), which matching call it strikes, and what the caller then sees.
//
// Matching: `object` is the object of a property call, the device of an IO-proc call, the
// aggregate's id for destroy_aggregate (none for create_aggregate), and for unit calls the
// unit's current device. The selector and scope apply to property calls only.
//
// Device behaviours that are not one call's failure are set on the system instead:
// System::set_rate_behaviour (refuse, ignore or delay rate changes) and
// System::lie_about_channel_map.

#include "sonmerith/hal/types.hpp"

#include <cstdint>

namespace sonmerith::hal::sim {

enum class Call : std::uint8_t {
    property_size,
    read_property,
    write_property,
    add_listener,
    remove_listener,
    create_io_proc,
    destroy_io_proc,
    start_io_proc,
    stop_io_proc,
    create_aggregate,
    destroy_aggregate,
    unit_create,
    unit_dispose,
    unit_property_size,
    unit_read_property,
    unit_write_property,
    unit_set_input_callback,
    unit_set_render_callback,
    unit_initialize,
    unit_uninitialize,
    unit_start,
    unit_stop,
    unit_render,
};

inline constexpr ObjectId any_object = 0xFFFFFFFFu;
inline constexpr Selector any_selector = 0xFFFFFFFFu;
inline constexpr Scope any_scope = 0xFFFFFFFFu;

struct Fault {
    enum class Effect {
        fail,     // the call does nothing and answers `status`
        null_id,  // the call does nothing and answers 0 with a null id (IO proc, aggregate,
                  // unit, or an id-valued property such as the default output)
    };

    Call call = Call::read_property;
    ObjectId object = any_object;
    Selector selector = any_selector;
    Scope scope = any_scope;
    std::uint32_t nth = 1;  // strikes the nth matching call (1 = the next one) ...
    bool every = false;     // ... and, when set, every matching call after it too
    Effect effect = Effect::fail;
    Status status = status::unspecified;

    // The nth matching call of `call` fails with `status`.
    static Fault fail_nth(Call call, std::uint32_t nth, Status status, ObjectId object = any_object) {
        Fault f;
        f.call = call;
        f.object = object;
        f.nth = nth;
        f.status = status;
        return f;
    }
    // Every write of the property fails with `status`.
    static Fault refuse_write(ObjectId object, Selector selector, Status status) {
        Fault f;
        f.call = Call::write_property;
        f.object = object;
        f.selector = selector;
        f.every = true;
        f.status = status;
        return f;
    }
    // Every read of the property fails with `status`.
    static Fault refuse_read(ObjectId object, Selector selector, Status status) {
        Fault f = refuse_write(object, selector, status);
        f.call = Call::read_property;
        return f;
    }
    // The nth matching call answers 0 with a null id.
    static Fault null_id(Call call, std::uint32_t nth = 1, ObjectId object = any_object) {
        Fault f;
        f.call = call;
        f.object = object;
        f.nth = nth;
        f.effect = Effect::null_id;
        f.status = status::ok;
        return f;
    }
    Fault& on(Selector s, Scope sc = any_scope) {
        selector = s;
        scope = sc;
        return *this;
    }
};

}  // namespace sonmerith::hal::sim
