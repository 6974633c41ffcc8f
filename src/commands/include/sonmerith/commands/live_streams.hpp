#pragma once

// The measurement streams the commands started and no stop has ended yet: microphone meters,
// pink noises and centering loops. Each runs on threads of its own until a stop names its
// handle, and only the page that started it knows the handle; a page that went away without
// its stops (a crash, a stop that never arrived) leaves its streams running for good. So each
// kind is bounded: when a start makes one too many of its kind, the oldest of that kind is
// stopped. A page uses only the newest stream of a kind (one meter, one pink noise, one
// centering loop at a time), so what falls off the end is a stream nobody will stop; its
// handle then answers a stop as an unknown one.

#include <cstddef>
#include <cstdint>

namespace sonmerith::commands {

enum class StreamKind { MicMeter, PinkNoise, Centering };

inline constexpr std::size_t kLiveStreamsPerKind = 4;

// Notes a stream that has just started; stops the oldest of its kind (on this thread, after
// the note) when there are now more than kLiveStreamsPerKind.
void note_stream_started(StreamKind kind, std::uint32_t handle);

// Forgets the stream of `handle` (a stop names it), whatever its kind; unknown handles are
// ignored.
void note_stream_stopped(std::uint32_t handle);

// How many streams of `kind` are noted now.
std::size_t live_streams(StreamKind kind);

}  // namespace sonmerith::commands
