#pragma once

// Memory for the engine's large buffers, taken from the system and given back to it directly.
//
// A profile load fills a few large buffers (the file, the filters' spectra, the segments' delay
// lines), and a replaced engine lets them all go. Through the general allocator each would be
// zero-filled by the buffer and then faulted in by the kernel 4 KiB at a time, and once freed it
// would stay in the freeing thread's arena, so a program that switches profiles all day keeps
// several engines' worth of freed memory. Blocks of kDirectBytes or more are therefore mapped
// on their own: on a 2 MiB boundary with transparent huge pages asked for when they span at
// least one (granted or not as the system is configured; nothing depends on it), their pages
// populated in one call, and unmapped when released. Mapped memory reads as zeros, so a
// zero-filled buffer costs no pass of its own. Loading only: never on the audio thread.

#include <cstddef>

namespace sonmerith::engine::page_memory {

inline constexpr std::size_t kAlignment = 64;
inline constexpr std::size_t kDirectBytes = std::size_t{128} << 10;
inline constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;

struct Block {
    void* data = nullptr;
    bool zeroed = false;  // reads as zeros already
};

// `bytes` (> 0) on a kAlignment boundary; throws std::bad_alloc when there is no memory.
Block allocate(std::size_t bytes);

// Gives back what allocate(bytes) returned.
void release(void* data, std::size_t bytes) noexcept;

}  // namespace sonmerith::engine::page_memory
