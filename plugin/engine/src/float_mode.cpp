/*
 * Makes the processor treat denormal floats as zero while a scope object lives, then restores the
 * saved control word. Engine::process holds one for its whole call, since decaying filter tails
 * can reach values that are slow to compute with.
 */
#include "sonmerith/engine/float_mode.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

namespace sonmerith::engine {

#if defined(__x86_64__) || defined(__i386__)

namespace {
constexpr unsigned kFlushToZero = 0x8000;       // MXCSR FTZ
constexpr unsigned kDenormalsAreZero = 0x0040;  // MXCSR DAZ
}  // namespace

FlushDenormalsScope::FlushDenormalsScope() noexcept : saved_(_mm_getcsr()) {
    // OR-ing into the saved word leaves the other control bits, such as the rounding mode,
    // unchanged.
    _mm_setcsr(static_cast<unsigned>(saved_) | kFlushToZero | kDenormalsAreZero);
}

FlushDenormalsScope::~FlushDenormalsScope() { _mm_setcsr(static_cast<unsigned>(saved_)); }

#elif defined(__aarch64__)

namespace {
constexpr std::uint64_t kFlushToZero = 1ull << 24;  // FPCR.FZ: inputs and results
}  // namespace

FlushDenormalsScope::FlushDenormalsScope() noexcept {
    std::uint64_t fpcr = 0;
    __asm__ __volatile__("mrs %0, fpcr" : "=r"(fpcr));
    saved_ = fpcr;
    __asm__ __volatile__("msr fpcr, %0" : : "r"(fpcr | kFlushToZero));
}

FlushDenormalsScope::~FlushDenormalsScope() { __asm__ __volatile__("msr fpcr, %0" : : "r"(saved_)); }

#else

// On other processors the scope changes nothing.
FlushDenormalsScope::FlushDenormalsScope() noexcept : saved_(0) {}
FlushDenormalsScope::~FlushDenormalsScope() = default;

#endif

}  // namespace sonmerith::engine
