#pragma once

// The three kinds of callback the audio system calls.

#include "sonmerith/hal/types.hpp"

#include <span>

namespace sonmerith::hal {

// A property listener. Called on the audio system's notification thread — never inside the
// call that changed the property — with the object and the addresses that changed. The
// answer is ignored.
using ListenerProc = Status (*)(ObjectId object, std::span<const PropertyAddress> addresses, void* client);

// A device IO proc, called on the device's IO thread once per IO cycle.
//
// `input` holds the frames captured during the cycle's input period (empty when the device
// delivers no input); `output` is zeroed and is mixed into the device's output after the call.
// Every buffer of one cycle has the same number of frames. `input_time` is the sample time of
// the first input frame and `output_time` that of the first output frame, both on the device's
// own clock; `now` is the cycle's moment. Input buffers are shared by the device's clients:
// treat them as read-only. Real-time: no allocation, locks, logging or waiting.
using IoProc = Status (*)(ObjectId device, const TimeStamp& now, ConstBufferList input, const TimeStamp& input_time,
                          BufferList output, const TimeStamp& output_time, void* client);

// An output unit's callbacks (real-time, like IoProc).
//
// Render callback (bus 0): fill `buffers` — shaped by the unit's input-scope stream format on
// element 0 — with `frames` frames.
// Input callback (bus 1): `buffers` is empty; input of `frames` frames is ready and the
// callback pulls it with unit_render() during this call.
namespace render_flag {
inline constexpr std::uint32_t output_is_silence = 1u << 4;
}
using RenderProc = Status (*)(void* client, std::uint32_t& flags, const TimeStamp& time, std::uint32_t bus,
                              std::uint32_t frames, BufferList buffers);

}  // namespace sonmerith::hal
