#pragma once

// Memory for the engine's large buffers, taken from the system and given back to it directly.
//
// A profile load fills a few large buffers (the file, a convolver's state and every level's
// spectra, the filters resampled to the device rate), and a replaced engine lets them all go.
// Through the general allocator each would be zero-filled by the buffer and faulted in by the
// kernel 4 KiB at a time, and once freed it would stay in the freeing thread's arena, so that a
// program switching profiles all day kept several engines' worth of freed memory. Blocks of
// kDirectBytes or more are therefore mapped on their own, as whole 2 MiB pages with transparent
// huge pages asked for (granted or not as the system is configured; nothing depends on it; the
// rest of the last one goes unused), their pages present before they are handed out, and
// unmapped when released. Mapped memory reads as zeros, so a zero-filled buffer costs no pass of
// its own. Smaller blocks come from the allocator, whose reuse of them is cheaper than a mapping
// of their own. Loading only: never on the audio thread.

#include <cstddef>

namespace sonmerith::engine::page_memory {

inline constexpr std::size_t kAlignment = 64;
inline constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;
inline constexpr std::size_t kDirectBytes = kHugePageBytes;

struct Block {
    void* data = nullptr;
    bool zeroed = false;  // reads as zeros already
};

// `bytes` (> 0) on a kAlignment boundary; throws std::bad_alloc when there is no memory.
Block allocate(std::size_t bytes);

// Gives back what allocate(bytes) returned.
void release(void* data, std::size_t bytes) noexcept;

}  // namespace sonmerith::engine::page_memory
