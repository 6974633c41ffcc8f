/*
 * Provides plain C++ kernels for spectral products and FIR filtering, and selects between them and
 * the AVX2 ones at run time. Each set is a constant table of functions with matching signatures,
 * so code holding a table need not know which it got. Spectra are stored as chunks of real parts
 * followed by as many imaginary parts, with one real bin after the last chunk. The kernels add to
 * their outputs, so earlier contents count.
 */
#include "sonmerith/engine/spectral_kernels.hpp"

#include "real_fft_plan.hpp"
#include "spectral_kernels_avx2.hpp"

#include "sonmerith/engine/real_fft.hpp"

namespace sonmerith::engine {
namespace {

// The AVX2 kernels are written for eight real and eight imaginary parts per chunk, so both sets
// share a layout only while this is 8.
constexpr std::size_t kChunk = SpectrumShape::kChunk;

void portable_multiply_accumulate(float* acc, const float* const* x, const float* const* h, std::size_t count,
                                  std::size_t chunks) {
    for (std::size_t i = 0; i < count; ++i) {
        const float* xs = x[i];
        const float* hs = h[i];
        for (std::size_t c = 0; c < chunks; ++c) {
            float* are = acc + 2 * kChunk * c;
            float* aim = are + kChunk;
            const float* xre = xs + 2 * kChunk * c;
            const float* xim = xre + kChunk;
            const float* hre = hs + 2 * kChunk * c;
            const float* him = hre + kChunk;
            for (std::size_t lane = 0; lane < kChunk; ++lane) {
                are[lane] += xre[lane] * hre[lane] - xim[lane] * him[lane];
                aim[lane] += xre[lane] * him[lane] + xim[lane] * hre[lane];
            }
        }
        // The last bin has no imaginary part and sits right after the chunks, so each spectrum
        // holds 2 · kChunk · chunks + 1 floats.
        const std::size_t nyquist = 2 * kChunk * chunks;
        acc[nyquist] += xs[nyquist] * hs[nyquist];
    }
}

void portable_multiply_accumulate_pair(float* acc_a, float* acc_b, const float* const* x, const float* const* h,
                                       std::size_t count, std::size_t chunks) {
    portable_multiply_accumulate(acc_a, x, h, count, chunks);
    // Shifting the filters by one means h must hold count + 1 pointers, one more than x.
    portable_multiply_accumulate(acc_b, x, h + 1, count, chunks);
}

void portable_fir_accumulate(const float* fir, std::size_t taps, const float* input, float* out, std::size_t frames) {
    for (std::size_t i = 0; i < frames; ++i) {
        float sum = 0.0f;
        const float* x = input + i;
        // Reads backwards from input[i], so taps − 1 samples before input must be readable.
        for (std::size_t k = 0; k < taps; ++k) sum += fir[k] * x[-static_cast<std::ptrdiff_t>(k)];
        out[i] += sum;
    }
}

constexpr SpectralKernels kPortable{"portable", &kFftKernelsSse2, portable_multiply_accumulate,
                                    portable_multiply_accumulate_pair, portable_fir_accumulate};
constexpr SpectralKernels kAvx2{"avx2+fma", &kFftKernelsAvx2, avx2_multiply_accumulate, avx2_multiply_accumulate_pair,
                                avx2_fir_accumulate};

bool has_avx2() {
    __builtin_cpu_init();
    // Both are required, as the AVX2 kernels are compiled for the two together.
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}

}  // namespace

const SpectralKernels& portable_kernels() { return kPortable; }

// Null tells the caller that this processor cannot run them.
const SpectralKernels* avx2_kernels() {
    static const bool supported = has_avx2();
    return supported ? &kAvx2 : nullptr;
}

const SpectralKernels& best_kernels() {
    const SpectralKernels* avx2 = avx2_kernels();
    return avx2 != nullptr ? *avx2 : kPortable;
}

}  // namespace sonmerith::engine
