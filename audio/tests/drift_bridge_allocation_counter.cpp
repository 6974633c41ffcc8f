// Counts heap allocations made while a device callback runs: the simulated system says when a
// thread is inside an IO proc, and the replaced global allocation functions count while it is.
// Everything else allocates as usual.

#include "drift_bridge_fixture.hpp"

#include <cstdlib>
#include <new>

// The replacements pair malloc with free, which GCC cannot see through once they are inlined
// into the standard allocators of this file.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace sonmerith::audio::test {

std::atomic<std::uint64_t> callback_allocations{0};

}  // namespace sonmerith::audio::test

namespace {

void note_allocation() {
    if (sonmerith::hal::sim::System::in_io_proc_on_this_thread()) {
        sonmerith::audio::test::callback_allocations.fetch_add(1, std::memory_order_relaxed);
    }
}

}  // namespace

// Every form of the global allocation functions is replaced, the nothrow and aligned ones
// included: a form left to the runtime would hand out memory that one of the replaced forms then
// frees, which the address sanitizer stops as a mismatched allocation and deallocation.
void* operator new(std::size_t size) {
    note_allocation();
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void* operator new(std::size_t size, std::align_val_t align) {
    note_allocation();
    const auto a = static_cast<std::size_t>(align);
    if (void* p = std::aligned_alloc(a, (size + a - 1) / a * a)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t align) { return ::operator new(size, align); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    note_allocation();
    return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t& nothrow) noexcept { return ::operator new(size, nothrow); }
void* operator new(std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
    note_allocation();
    const auto a = static_cast<std::size_t>(align);
    return std::aligned_alloc(a, (size + a - 1) / a * a);
}
void* operator new[](std::size_t size, std::align_val_t align, const std::nothrow_t& nothrow) noexcept {
    return ::operator new(size, align, nothrow);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
