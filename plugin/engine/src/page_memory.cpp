#include "sonmerith/engine/page_memory.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <new>

namespace sonmerith::engine::page_memory {
namespace {

std::size_t page_size() {
    static const std::size_t size = [] {
        const long value = ::sysconf(_SC_PAGESIZE);
        return value > 0 ? static_cast<std::size_t>(value) : std::size_t{4096};
    }();
    return size;
}

std::size_t round_up(std::size_t value, std::size_t step) { return (value + step - 1) / step * step; }

// Whole huge pages: a tail of small pages would cost more to fault in (and, on some virtual
// machines, to write for the first time) than the whole rest of the block.
std::size_t mapped_length(std::size_t bytes) { return round_up(bytes, kHugePageBytes); }

// A mapping of `length` bytes that starts on a huge page's boundary: a larger one, trimmed at
// both ends.
void* map_aligned(std::size_t length) {
    const std::size_t extra = kHugePageBytes;
    void* mapped = ::mmap(nullptr, length + extra, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t aligned = round_up(start, kHugePageBytes);
    if (aligned > start) ::munmap(mapped, aligned - start);
    if (const std::size_t tail = start + length + extra - (aligned + length); tail > 0) {
        ::munmap(reinterpret_cast<void*>(aligned + length), tail);
    }
    return reinterpret_cast<void*>(aligned);
}

}  // namespace

Block allocate(std::size_t bytes) {
    if (bytes < kDirectBytes) {
        return {::operator new(bytes, std::align_val_t{kAlignment}), false};
    }
    const std::size_t length = mapped_length(bytes);
    void* data = map_aligned(length);
    if (data == nullptr) throw std::bad_alloc();
    // Huge pages are a request: a kernel without them keeps small pages. The pages are present
    // before the buffer is handed out, so that the audio thread never takes a first-touch fault
    // in a buffer it processes with; a kernel that cannot populate in one call has each page
    // written once here instead (with the zero it already holds).
#ifdef MADV_HUGEPAGE
    (void)::madvise(data, length, MADV_HUGEPAGE);
#endif
    bool populated = false;
#ifdef MADV_POPULATE_WRITE
    populated = ::madvise(data, length, MADV_POPULATE_WRITE) == 0;
#endif
    if (!populated) {
        auto* memory = static_cast<volatile unsigned char*>(data);
        for (std::size_t at = 0; at < length; at += page_size()) memory[at] = 0;
    }
    return {data, true};
}

void release(void* data, std::size_t bytes) noexcept {
    if (data == nullptr) return;
    if (bytes < kDirectBytes) {
        ::operator delete(data, std::align_val_t{kAlignment});
        return;
    }
    ::munmap(data, mapped_length(bytes));
}

}  // namespace sonmerith::engine::page_memory
