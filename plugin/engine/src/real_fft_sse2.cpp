// The transforms of real_fft_kernels.inc four lanes wide, with the SSE2 every x86-64 processor
// has: the portable path.

#include "real_fft_plan.hpp"

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

namespace sonmerith::engine {
namespace fft_sse2 {
namespace {

using Vec = __m128;
constexpr std::size_t kLanes = 4;
constexpr const char* kName = "sse2";
// The shuffles in deinterleave leave the samples in natural order, so the forward and inverse lane
// twiddle tables come out equal at this width.
constexpr std::uint8_t kLaneOrder[kLanes] = {0, 1, 2, 3};

// The address must be 16-byte aligned or the load faults; loadu and storeu take any address.
[[gnu::always_inline]] inline Vec load(const float* p) { return _mm_load_ps(p); }
[[gnu::always_inline]] inline Vec loadu(const float* p) { return _mm_loadu_ps(p); }
[[gnu::always_inline]] inline void store(float* p, Vec v) { _mm_store_ps(p, v); }
[[gnu::always_inline]] inline void storeu(float* p, Vec v) { _mm_storeu_ps(p, v); }
[[gnu::always_inline]] inline Vec add(Vec a, Vec b) { return _mm_add_ps(a, b); }
[[gnu::always_inline]] inline Vec sub(Vec a, Vec b) { return _mm_sub_ps(a, b); }
[[gnu::always_inline]] inline Vec mul(Vec a, Vec b) { return _mm_mul_ps(a, b); }
[[gnu::always_inline]] inline Vec splat(float x) { return _mm_set1_ps(x); }
// The product is rounded before the sum, unlike the fused form in the AVX2 kernels, so the two
// paths can differ in the last bits.
[[gnu::always_inline]] inline Vec mul_add(Vec a, Vec b, Vec c) { return _mm_add_ps(_mm_mul_ps(a, b), c); }
[[gnu::always_inline]] inline Vec mul_sub(Vec a, Vec b, Vec c) { return _mm_sub_ps(_mm_mul_ps(a, b), c); }

// From x0 … x7, re gets x0 x2 x4 x6 and im gets x1 x3 x5 x7; interleave undoes this.
[[gnu::always_inline]] inline void deinterleave(const float* p, Vec& re, Vec& im) {
    const Vec a = _mm_loadu_ps(p);
    const Vec b = _mm_loadu_ps(p + 4);
    re = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
    im = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
}

[[gnu::always_inline]] inline void interleave(float* p, Vec re, Vec im) {
    _mm_storeu_ps(p, _mm_unpacklo_ps(re, im));
    _mm_storeu_ps(p + 4, _mm_unpackhi_ps(re, im));
}

[[gnu::always_inline]] inline Vec mirror(Vec a, Vec b) {
    // The shuffle gives a0 a3 a2 a1, then lane 0 is replaced by b0. With a = 8 9 10 11 and b = 12
    // 13 14 15 the result is 12 11 10 9, a descending run across two rows.
    return _mm_move_ss(_mm_shuffle_ps(a, a, _MM_SHUFFLE(1, 2, 3, 0)), b);
}

[[gnu::always_inline]] inline Vec first_lane(float x) { return _mm_set_ss(x); }
[[gnu::always_inline]] inline Vec without_first_lane(Vec a) { return _mm_move_ss(a, _mm_setzero_ps()); }

[[gnu::always_inline]] inline void transpose(Vec (&v)[kLanes]) { _MM_TRANSPOSE4_PS(v[0], v[1], v[2], v[3]); }

// Four points: y0 = s0 + s1, y1 = d0 − i·d1, y2 = s0 − s1, y3 = d0 + i·d1.
[[gnu::always_inline]] inline void small_dft(Vec (&re)[kLanes], Vec (&im)[kLanes]) {
    // All sums and differences are taken before the first write, because the outputs replace the
    // inputs in the same arrays.
    const Vec s0r = _mm_add_ps(re[0], re[2]), s0i = _mm_add_ps(im[0], im[2]);
    const Vec d0r = _mm_sub_ps(re[0], re[2]), d0i = _mm_sub_ps(im[0], im[2]);
    const Vec s1r = _mm_add_ps(re[1], re[3]), s1i = _mm_add_ps(im[1], im[3]);
    const Vec d1r = _mm_sub_ps(re[1], re[3]), d1i = _mm_sub_ps(im[1], im[3]);
    re[0] = _mm_add_ps(s0r, s1r), im[0] = _mm_add_ps(s0i, s1i);
    re[2] = _mm_sub_ps(s0r, s1r), im[2] = _mm_sub_ps(s0i, s1i);
    // −i·(d1r, d1i) is (d1i, −d1r), hence the swapped parts and the signs. A lone 1 in re[1] gives
    // outputs 1, −i, −1, i.
    re[1] = _mm_add_ps(d0r, d1i), im[1] = _mm_sub_ps(d0i, d1r);
    re[3] = _mm_sub_ps(d0r, d1i), im[3] = _mm_add_ps(d0i, d1r);
}

}  // namespace

#include "real_fft_kernels.inc"

}  // namespace fft_sse2

const FftKernels kFftKernelsSse2 = fft_sse2::kKernels;

}  // namespace sonmerith::engine
