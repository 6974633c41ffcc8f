#pragma once

// The one device callback of the aggregate-device bridge. The aggregate is made of the virtual
// device (first, so its two channels come first) and the chosen output, so one callback sees
// both: it reads the virtual device's input pair, corrects it and writes it into the output's
// chosen pair, which sits two channels further on in the aggregate.
//
// Real-time: apart from the geometry line of the very first cycle, the callback neither
// allocates, locks, logs nor waits. It works in the state's two scratch buffers and handles at
// most kScratchFrames frames per cycle.

#include "sonmerith/audio/line_sink.hpp"
#include "sonmerith/hal/types.hpp"
#include "sonmerith_engine.h"

#include <array>
#include <atomic>
#include <cstdint>

namespace sonmerith::audio::aggregate {

inline constexpr std::uint32_t kScratchFrames = 8192;
// The virtual device's channels in front of the output's within the aggregate.
inline constexpr std::uint32_t kVirtualChannels = 2;

// What the callback reads and writes. It stays at one address for the bridge's life (its
// address is the callback's client data).
struct BridgeState {
    std::array<float, kScratchFrames> scratch_left{};
    std::array<float, kScratchFrames> scratch_right{};
    // Null when the bridge passes the sound through uncorrected. Replaced or freed only while
    // the callback is stopped: stopping returns only once no cycle runs, which orders the
    // callback's reads before the change.
    SonmerithEngine* engine = nullptr;
    // The chosen output channels, 0-based within the real output device.
    std::uint16_t ch_l = 0;
    std::uint16_t ch_r = 1;
    // Set once the geometry line has been written.
    std::atomic_flag printed;
    // Where the bridge's diagnostic lines go (the geometry line from the callback, the
    // rebuild lines from control threads).
    LineSink log;
};

// The device callback; `client` is the BridgeState. Always answers 0; nothing the log sink
// throws leaves it.
hal::Status bridge_ioproc(hal::ObjectId device, const hal::TimeStamp& now, hal::ConstBufferList input,
                          const hal::TimeStamp& input_time, hal::BufferList output, const hal::TimeStamp& output_time,
                          void* client) noexcept;

}  // namespace sonmerith::audio::aggregate
