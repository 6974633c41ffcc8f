#pragma once

// Output units: a unit plays to and/or records from one device through stream-side buffers in
// a format of its own, mapped onto device channels by channel maps.
//
// Elements: element 0 is the output side (the program writes, the device plays), element 1 the
// input side (the device captures, the program reads). Properties (selector, scope, element):
//
//   enable_io        std::uint32_t  input scope, element 1: input on/off (off by default)
//                                   output scope, element 0: output on/off (on by default)
//   current_device   ObjectId       global scope; the device the unit runs on
//   stream_format    StreamFormat   input scope of element 0 (what the render callback fills),
//                                   output scope of element 1 (what render() delivers)
//   channel_map      std::int32_t[] output scope of element 0: one entry per device output
//                                   channel naming the stream channel that feeds it (-1 silent);
//                                   output scope of element 1: one entry per stream channel
//                                   naming the device input channel that feeds it (-1 silent).
//                                   Until one is set, channel i feeds channel i.
//
// Configuration is refused with status::illegal_operation while the unit runs, except the
// callbacks. The default-output kind always runs on whatever device is the default output at
// the moment and follows it when the default changes; setting its current device to anything
// but the present default output is refused.

#include "sonmerith/hal/types.hpp"

namespace sonmerith::hal {

enum class UnitKind {
    device_output,   // runs on the device named by current_device
    default_output,  // runs on the system's default output device, output only
};

namespace unit_property {
inline constexpr Selector enable_io = fourcc("eio ");
inline constexpr Selector current_device = fourcc("cdev");
inline constexpr Selector stream_format = fourcc("sfmt");
inline constexpr Selector channel_map = fourcc("cmap");
}  // namespace unit_property

inline constexpr Element output_element = 0;
inline constexpr Element input_element = 1;

}  // namespace sonmerith::hal
