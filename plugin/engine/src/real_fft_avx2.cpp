// The transforms of real_fft_kernels.inc eight lanes wide, with AVX2 and FMA. Everything here is
// compiled for those instructions, so it is reached only through fft_kernels_avx2() after the
// processor has been checked (spectral_kernels.cpp), and nothing in it has external linkage
// but that function.

#include "real_fft_plan.hpp"

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

// Every function from here to the matching pop is compiled for AVX2 and FMA.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,fma"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,fma")
#endif

namespace sonmerith::engine {
namespace fft_avx2 {
namespace {

using Vec = __m256;
constexpr std::size_t kLanes = 8;
constexpr const char* kName = "avx2+fma";
// vshufps takes the even and odd samples from both 128-bit halves of two loads.
constexpr std::uint8_t kLaneOrder[kLanes] = {0, 1, 4, 5, 2, 3, 6, 7};

[[gnu::always_inline]] inline Vec load(const float* p) { return _mm256_load_ps(p); }
[[gnu::always_inline]] inline Vec loadu(const float* p) { return _mm256_loadu_ps(p); }
[[gnu::always_inline]] inline void store(float* p, Vec v) { _mm256_store_ps(p, v); }
[[gnu::always_inline]] inline void storeu(float* p, Vec v) { _mm256_storeu_ps(p, v); }
[[gnu::always_inline]] inline Vec add(Vec a, Vec b) { return _mm256_add_ps(a, b); }
[[gnu::always_inline]] inline Vec sub(Vec a, Vec b) { return _mm256_sub_ps(a, b); }
[[gnu::always_inline]] inline Vec mul(Vec a, Vec b) { return _mm256_mul_ps(a, b); }
[[gnu::always_inline]] inline Vec splat(float x) { return _mm256_set1_ps(x); }
[[gnu::always_inline]] inline Vec mul_add(Vec a, Vec b, Vec c) { return _mm256_fmadd_ps(a, b, c); }
[[gnu::always_inline]] inline Vec mul_sub(Vec a, Vec b, Vec c) { return _mm256_fmsub_ps(a, b, c); }

[[gnu::always_inline]] inline void deinterleave(const float* p, Vec& re, Vec& im) {
    const Vec a = _mm256_loadu_ps(p);
    const Vec b = _mm256_loadu_ps(p + 8);
    re = _mm256_shuffle_ps(a, b, 0x88);  // samples 0 2 8 10 | 4 6 12 14
    im = _mm256_shuffle_ps(a, b, 0xdd);
}

[[gnu::always_inline]] inline void interleave(float* p, Vec re, Vec im) {
    _mm256_storeu_ps(p, _mm256_unpacklo_ps(re, im));
    _mm256_storeu_ps(p + 8, _mm256_unpackhi_ps(re, im));
}

[[gnu::always_inline]] inline Vec mirror(Vec a, Vec b) {
    const Vec reversed = _mm256_permutevar8x32_ps(a, _mm256_setr_epi32(0, 7, 6, 5, 4, 3, 2, 1));
    return _mm256_blend_ps(reversed, b, 0x01);
}

[[gnu::always_inline]] inline Vec first_lane(float x) { return _mm256_setr_ps(x, 0, 0, 0, 0, 0, 0, 0); }
[[gnu::always_inline]] inline Vec without_first_lane(Vec a) { return _mm256_blend_ps(a, _mm256_setzero_ps(), 0x01); }

[[gnu::always_inline]] inline void transpose(Vec (&v)[kLanes]) {
    const Vec t0 = _mm256_unpacklo_ps(v[0], v[1]), t1 = _mm256_unpackhi_ps(v[0], v[1]);
    const Vec t2 = _mm256_unpacklo_ps(v[2], v[3]), t3 = _mm256_unpackhi_ps(v[2], v[3]);
    const Vec t4 = _mm256_unpacklo_ps(v[4], v[5]), t5 = _mm256_unpackhi_ps(v[4], v[5]);
    const Vec t6 = _mm256_unpacklo_ps(v[6], v[7]), t7 = _mm256_unpackhi_ps(v[6], v[7]);
    const Vec u0 = _mm256_shuffle_ps(t0, t2, 0x44), u1 = _mm256_shuffle_ps(t0, t2, 0xee);
    const Vec u2 = _mm256_shuffle_ps(t1, t3, 0x44), u3 = _mm256_shuffle_ps(t1, t3, 0xee);
    const Vec u4 = _mm256_shuffle_ps(t4, t6, 0x44), u5 = _mm256_shuffle_ps(t4, t6, 0xee);
    const Vec u6 = _mm256_shuffle_ps(t5, t7, 0x44), u7 = _mm256_shuffle_ps(t5, t7, 0xee);
    v[0] = _mm256_permute2f128_ps(u0, u4, 0x20);
    v[1] = _mm256_permute2f128_ps(u1, u5, 0x20);
    v[2] = _mm256_permute2f128_ps(u2, u6, 0x20);
    v[3] = _mm256_permute2f128_ps(u3, u7, 0x20);
    v[4] = _mm256_permute2f128_ps(u0, u4, 0x31);
    v[5] = _mm256_permute2f128_ps(u1, u5, 0x31);
    v[6] = _mm256_permute2f128_ps(u2, u6, 0x31);
    v[7] = _mm256_permute2f128_ps(u3, u7, 0x31);
}

// Four points: y0 = s0 + s1, y1 = d0 − i·d1, y2 = s0 − s1, y3 = d0 + i·d1.
[[gnu::always_inline]] inline void dft4(Vec& r0, Vec& i0, Vec& r1, Vec& i1, Vec& r2, Vec& i2, Vec& r3, Vec& i3) {
    const Vec s0r = _mm256_add_ps(r0, r2), s0i = _mm256_add_ps(i0, i2);
    const Vec d0r = _mm256_sub_ps(r0, r2), d0i = _mm256_sub_ps(i0, i2);
    const Vec s1r = _mm256_add_ps(r1, r3), s1i = _mm256_add_ps(i1, i3);
    const Vec d1r = _mm256_sub_ps(r1, r3), d1i = _mm256_sub_ps(i1, i3);
    r0 = _mm256_add_ps(s0r, s1r), i0 = _mm256_add_ps(s0i, s1i);
    r2 = _mm256_sub_ps(s0r, s1r), i2 = _mm256_sub_ps(s0i, s1i);
    r1 = _mm256_add_ps(d0r, d1i), i1 = _mm256_sub_ps(d0i, d1r);
    r3 = _mm256_sub_ps(d0r, d1i), i3 = _mm256_add_ps(d0i, d1r);
}

// Eight points from the four-point transforms of the even and the odd inputs.
[[gnu::always_inline]] inline void small_dft(Vec (&re)[kLanes], Vec (&im)[kLanes]) {
    Vec er0 = re[0], ei0 = im[0], er1 = re[2], ei1 = im[2], er2 = re[4], ei2 = im[4], er3 = re[6], ei3 = im[6];
    Vec or0 = re[1], oi0 = im[1], or1 = re[3], oi1 = im[3], or2 = re[5], oi2 = im[5], or3 = re[7], oi3 = im[7];
    dft4(er0, ei0, er1, ei1, er2, ei2, er3, ei3);
    dft4(or0, oi0, or1, oi1, or2, oi2, or3, oi3);
    const Vec root = _mm256_set1_ps(0.70710678118654752f);
    // W = e^(−2πi/8): W·o = (o.re + o.im, o.im − o.re)/√2; W²·o = −i·o; W³·o = (o.im − o.re, −o.re − o.im)/√2.
    const Vec w1r = _mm256_mul_ps(root, _mm256_add_ps(or1, oi1));
    const Vec w1i = _mm256_mul_ps(root, _mm256_sub_ps(oi1, or1));
    const Vec w2r = oi2, w2i = _mm256_sub_ps(_mm256_setzero_ps(), or2);
    const Vec w3r = _mm256_mul_ps(root, _mm256_sub_ps(oi3, or3));
    const Vec w3i = _mm256_mul_ps(root, _mm256_sub_ps(_mm256_setzero_ps(), _mm256_add_ps(or3, oi3)));
    re[0] = _mm256_add_ps(er0, or0), im[0] = _mm256_add_ps(ei0, oi0);
    re[4] = _mm256_sub_ps(er0, or0), im[4] = _mm256_sub_ps(ei0, oi0);
    re[1] = _mm256_add_ps(er1, w1r), im[1] = _mm256_add_ps(ei1, w1i);
    re[5] = _mm256_sub_ps(er1, w1r), im[5] = _mm256_sub_ps(ei1, w1i);
    re[2] = _mm256_add_ps(er2, w2r), im[2] = _mm256_add_ps(ei2, w2i);
    re[6] = _mm256_sub_ps(er2, w2r), im[6] = _mm256_sub_ps(ei2, w2i);
    re[3] = _mm256_add_ps(er3, w3r), im[3] = _mm256_add_ps(ei3, w3i);
    re[7] = _mm256_sub_ps(er3, w3r), im[7] = _mm256_sub_ps(ei3, w3i);
}

}  // namespace

#include "real_fft_kernels.inc"

}  // namespace fft_avx2
}  // namespace sonmerith::engine

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

namespace sonmerith::engine {

const FftKernels kFftKernelsAvx2 = fft_avx2::kKernels;

}  // namespace sonmerith::engine
