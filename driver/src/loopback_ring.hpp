#pragma once

// The loopback: what the output stream is given comes back on the input stream a fixed distance
// later.
//
// The ring holds 16384 interleaved stereo frames; frame position x lives at ring frame
// x mod 16384. Writers add their frames at the cycle's position (several writers in one cycle
// sum). When the write head moves past frames it has not reached before, that span is cleared
// first (the whole ring when the head jumps by a ring or more), so frames a reader never
// consumed do not pile up lap upon lap while nothing reads. The reader stays at least 2048
// frames behind the write head and consumes (zeroes) what it reads.
//
// Threads: only the device's IO thread calls WriteMix and ReadInput; Reset runs from StartIO
// while no IO runs. All three are real-time safe: no allocation, no lock, no system call.

#include <array>
#include <cstdint>

namespace sonmerith::driver {

inline constexpr std::uint32_t kRingFrames = 16384;
inline constexpr std::uint32_t kZeroTimeStampPeriod = kRingFrames;
inline constexpr std::uint32_t kLoopbackChannels = 2;
inline constexpr double kLoopbackDistance = 2048.0;

inline std::array<float, std::size_t{kRingFrames} * kLoopbackChannels> gRingBuffer{};
// One past the highest frame position written so far.
inline double gLoopbackWriteHead = 0.0;
// The next frame position to read, once placed.
inline double gLoopbackReadHead = 0.0;
inline bool gLoopbackReadInited = false;

// Zeroes the ring and both heads; the read position is no longer placed.
void LoopbackReset();
// Adds `frames` interleaved stereo frames at frame position `sample_time` (truncated).
void LoopbackWriteMix(double sample_time, std::uint32_t frames, const float* buffer);
// Fills `frames` interleaved stereo frames from the read position, or silence while fewer than
// 2048 + `frames` frames lie behind the write head.
void LoopbackReadInput(std::uint32_t frames, float* buffer);

}  // namespace sonmerith::driver
