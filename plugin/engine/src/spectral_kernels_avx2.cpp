#include "spectral_kernels_avx2.hpp"

#include <immintrin.h>

// Only intrinsics in this file: any inline library function instantiated here would be compiled
// for AVX2 and could be picked by the linker for callers on processors without it.

namespace sonmerith::engine {

namespace {
constexpr std::size_t kChunkFloats = 16;  // eight real parts, then eight imaginary parts
constexpr std::size_t kGroup = 4;         // spectra accumulated per pass over the bins
}  // namespace

namespace {

// One chunk's complex products of `group` spectra added to the accumulator. The products'
// positive and negative halves go to separate accumulators, so no two consecutive FMAs wait on
// each other.
__attribute__((target("avx2,fma"), always_inline)) inline void accumulate_chunk(float* acc, const float* const* x,
                                                                                const float* const* h,
                                                                                std::size_t group, std::size_t o) {
    __m256 re_plus = _mm256_load_ps(acc + o);
    __m256 im_plus = _mm256_load_ps(acc + o + 8);
    __m256 re_minus = _mm256_setzero_ps();
    __m256 im_cross = _mm256_setzero_ps();
    for (std::size_t i = 0; i < group; ++i) {
        __m256 xr = _mm256_load_ps(x[i] + o);
        __m256 xi = _mm256_load_ps(x[i] + o + 8);
        __m256 hr = _mm256_load_ps(h[i] + o);
        __m256 hi = _mm256_load_ps(h[i] + o + 8);
        // Each value feeds two FMAs: held in registers, it is loaded once rather than folded
        // into both as a memory operand (the loads, not the FMAs, bound this loop).
        __asm__("" : "+x"(xr), "+x"(xi), "+x"(hr), "+x"(hi));
        re_plus = _mm256_fmadd_ps(xr, hr, re_plus);
        re_minus = _mm256_fmadd_ps(xi, hi, re_minus);
        im_plus = _mm256_fmadd_ps(xr, hi, im_plus);
        im_cross = _mm256_fmadd_ps(xi, hr, im_cross);
    }
    _mm256_store_ps(acc + o, _mm256_sub_ps(re_plus, re_minus));
    _mm256_store_ps(acc + o + 8, _mm256_add_ps(im_plus, im_cross));
}

}  // namespace

__attribute__((target("avx2,fma"))) void avx2_multiply_accumulate(float* acc, const float* const* x,
                                                                  const float* const* h, std::size_t count,
                                                                  std::size_t chunks) {
    // A few spectra per pass keep the accumulator in registers across them while each spectrum
    // is still read front to back, which the prefetchers follow. A whole group's eight pointers
    // are read once per pass, not once per chunk: the loads that remain are the spectra's.
    std::size_t first = 0;
    for (; first + kGroup <= count; first += kGroup) {
        const float* const xs[kGroup] = {x[first], x[first + 1], x[first + 2], x[first + 3]};
        const float* const hs[kGroup] = {h[first], h[first + 1], h[first + 2], h[first + 3]};
        for (std::size_t c = 0; c < chunks; ++c) accumulate_chunk(acc, xs, hs, kGroup, kChunkFloats * c);
    }
    if (first < count) {
        for (std::size_t c = 0; c < chunks; ++c)
            accumulate_chunk(acc, x + first, h + first, count - first, kChunkFloats * c);
    }
    const std::size_t nyquist = kChunkFloats * chunks;
    for (std::size_t i = 0; i < count; ++i) acc[nyquist] += x[i][nyquist] * h[i][nyquist];
}

__attribute__((target("avx2,fma"))) void avx2_multiply_accumulate_pair(float* acc_a, float* acc_b,
                                                                       const float* const* x, const float* const* h,
                                                                       std::size_t count, std::size_t chunks) {
    // Per pass, up to four spectra x and the five filters they meet; each x value feeds both
    // sums, each filter (but the first and last) both neighbours.
    for (std::size_t first = 0; first < count; first += kGroup) {
        const std::size_t group = count - first < kGroup ? count - first : kGroup;
        const float* const* xs = x + first;
        const float* const* hs = h + first;
        for (std::size_t c = 0; c < chunks; ++c) {
            const std::size_t o = kChunkFloats * c;
            __m256 a_re_plus = _mm256_load_ps(acc_a + o);
            __m256 a_im_plus = _mm256_load_ps(acc_a + o + 8);
            __m256 b_re_plus = _mm256_load_ps(acc_b + o);
            __m256 b_im_plus = _mm256_load_ps(acc_b + o + 8);
            __m256 a_re_minus = _mm256_setzero_ps();
            __m256 a_im_cross = _mm256_setzero_ps();
            __m256 b_re_minus = _mm256_setzero_ps();
            __m256 b_im_cross = _mm256_setzero_ps();
            __m256 hr = _mm256_load_ps(hs[0] + o);
            __m256 hi = _mm256_load_ps(hs[0] + o + 8);
            for (std::size_t i = 0; i < group; ++i) {
                __m256 xr = _mm256_load_ps(xs[i] + o);
                __m256 xi = _mm256_load_ps(xs[i] + o + 8);
                __m256 nr = _mm256_load_ps(hs[i + 1] + o);
                __m256 ni = _mm256_load_ps(hs[i + 1] + o + 8);
                __asm__("" : "+x"(xr), "+x"(xi), "+x"(nr), "+x"(ni));
                a_re_plus = _mm256_fmadd_ps(xr, hr, a_re_plus);
                a_re_minus = _mm256_fmadd_ps(xi, hi, a_re_minus);
                a_im_plus = _mm256_fmadd_ps(xr, hi, a_im_plus);
                a_im_cross = _mm256_fmadd_ps(xi, hr, a_im_cross);
                b_re_plus = _mm256_fmadd_ps(xr, nr, b_re_plus);
                b_re_minus = _mm256_fmadd_ps(xi, ni, b_re_minus);
                b_im_plus = _mm256_fmadd_ps(xr, ni, b_im_plus);
                b_im_cross = _mm256_fmadd_ps(xi, nr, b_im_cross);
                hr = nr;
                hi = ni;
            }
            _mm256_store_ps(acc_a + o, _mm256_sub_ps(a_re_plus, a_re_minus));
            _mm256_store_ps(acc_a + o + 8, _mm256_add_ps(a_im_plus, a_im_cross));
            _mm256_store_ps(acc_b + o, _mm256_sub_ps(b_re_plus, b_re_minus));
            _mm256_store_ps(acc_b + o + 8, _mm256_add_ps(b_im_plus, b_im_cross));
        }
    }
    const std::size_t nyquist = kChunkFloats * chunks;
    for (std::size_t i = 0; i < count; ++i) {
        acc_a[nyquist] += x[i][nyquist] * h[i][nyquist];
        acc_b[nyquist] += x[i][nyquist] * h[i + 1][nyquist];
    }
}

__attribute__((target("avx2,fma"))) void avx2_fir_accumulate(const float* fir, std::size_t taps, const float* input,
                                                             float* out, std::size_t frames) {
    std::size_t i = 0;
    // 64 outputs at a time: eight independent accumulators keep both FMA units busy, and each
    // tap is broadcast once for all of them.
    for (; i + 64 <= frames; i += 64) {
        const float* x = input + i;
        __m256 a0 = _mm256_loadu_ps(out + i);
        __m256 a1 = _mm256_loadu_ps(out + i + 8);
        __m256 a2 = _mm256_loadu_ps(out + i + 16);
        __m256 a3 = _mm256_loadu_ps(out + i + 24);
        __m256 a4 = _mm256_loadu_ps(out + i + 32);
        __m256 a5 = _mm256_loadu_ps(out + i + 40);
        __m256 a6 = _mm256_loadu_ps(out + i + 48);
        __m256 a7 = _mm256_loadu_ps(out + i + 56);
        for (std::size_t k = 0; k < taps; ++k) {
            const __m256 t = _mm256_broadcast_ss(fir + k);
            const float* xk = x - k;
            a0 = _mm256_fmadd_ps(t, _mm256_loadu_ps(xk), a0);
            a1 = _mm256_fmadd_ps(t, _mm256_loadu_ps(xk + 8), a1);
            a2 = _mm256_fmadd_ps(t, _mm256_loadu_ps(xk + 16), a2);
            a3 = _mm256_fmadd_ps(t, _mm256_loadu_ps(xk + 24), a3);
            a4 = _mm256_fmadd_ps(t, _mm256_loadu_ps(xk + 32), a4);
            a5 = _mm256_fmadd_ps(t, _mm256_loadu_ps(xk + 40), a5);
            a6 = _mm256_fmadd_ps(t, _mm256_loadu_ps(xk + 48), a6);
            a7 = _mm256_fmadd_ps(t, _mm256_loadu_ps(xk + 56), a7);
        }
        _mm256_storeu_ps(out + i, a0);
        _mm256_storeu_ps(out + i + 8, a1);
        _mm256_storeu_ps(out + i + 16, a2);
        _mm256_storeu_ps(out + i + 24, a3);
        _mm256_storeu_ps(out + i + 32, a4);
        _mm256_storeu_ps(out + i + 40, a5);
        _mm256_storeu_ps(out + i + 48, a6);
        _mm256_storeu_ps(out + i + 56, a7);
    }
    // Eight at a time, even and odd taps in separate accumulators.
    for (; i + 8 <= frames; i += 8) {
        const float* x = input + i;
        __m256 even = _mm256_loadu_ps(out + i);
        __m256 odd = _mm256_setzero_ps();
        std::size_t k = 0;
        for (; k + 2 <= taps; k += 2) {
            even = _mm256_fmadd_ps(_mm256_broadcast_ss(fir + k), _mm256_loadu_ps(x - k), even);
            odd = _mm256_fmadd_ps(_mm256_broadcast_ss(fir + k + 1), _mm256_loadu_ps(x - k - 1), odd);
        }
        if (k < taps) even = _mm256_fmadd_ps(_mm256_broadcast_ss(fir + k), _mm256_loadu_ps(x - k), even);
        _mm256_storeu_ps(out + i, _mm256_add_ps(even, odd));
    }
    // The last few outputs one by one, eight taps per instruction.
    for (; i < frames; ++i) {
        const float* x = input + i;
        __m256 sum = _mm256_setzero_ps();
        std::size_t k = 0;
        // Taps k … k + 7 meet inputs x[−k − 7] … x[−k], which lie in memory in reverse order.
        const __m256i reverse = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
        for (; k + 8 <= taps; k += 8) {
            const __m256 back = _mm256_permutevar8x32_ps(_mm256_loadu_ps(x - k - 7), reverse);
            sum = _mm256_fmadd_ps(_mm256_loadu_ps(fir + k), back, sum);
        }
        const __m128 half = _mm_add_ps(_mm256_castps256_ps128(sum), _mm256_extractf128_ps(sum, 1));
        const __m128 pair = _mm_add_ps(half, _mm_movehl_ps(half, half));
        float total = _mm_cvtss_f32(_mm_add_ss(pair, _mm_shuffle_ps(pair, pair, 1)));
        for (; k < taps; ++k) total += fir[k] * x[-static_cast<std::ptrdiff_t>(k)];
        out[i] += total;
    }
}

}  // namespace sonmerith::engine
