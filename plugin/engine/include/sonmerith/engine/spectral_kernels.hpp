#pragma once

// The inner loops that decide the engine's speed, in a portable form and, where the processor
// has them, with AVX2 and FMA. The choice is made once at run time; the build stays generic
// x86-64.

#include <cstddef>

namespace sonmerith::engine {

struct FftKernels;

struct SpectralKernels {
    const char* name;

    // The transforms of real_fft.hpp that go with these kernels (SSE2 for the portable ones).
    const FftKernels* fft;

    // acc += Σ x[i] · h[i] over `count` spectra, bin by bin as complex numbers, for spectra of
    // `chunks` chunks in the layout of real_fft.hpp (the Nyquist bin included).
    void (*multiply_accumulate)(float* acc, const float* const* x, const float* const* h, std::size_t count,
                                std::size_t chunks);

    // The same twice over one run of spectra, each read once: acc_a += Σ x[i] · h[i] and
    // acc_b += Σ x[i] · h[i + 1] over `count` spectra x (h holds count + 1). A level that
    // catches up needs both sums over the same input windows, with filters one partition apart.
    void (*multiply_accumulate_pair)(float* acc_a, float* acc_b, const float* const* x, const float* const* h,
                                     std::size_t count, std::size_t chunks);

    // out[i] += Σ_{k < taps} fir[k] · input[i − k] for i < frames: a direct-form filter over a
    // run of outputs whose inputs are all present (input[−taps + 1] must be readable).
    void (*fir_accumulate)(const float* fir, std::size_t taps, const float* input, float* out, std::size_t frames);
};

// The fastest kernels this processor runs.
const SpectralKernels& best_kernels();

// The portable kernels, and the AVX2 ones (null when the processor lacks AVX2 or FMA), for tests.
const SpectralKernels& portable_kernels();
const SpectralKernels* avx2_kernels();

}  // namespace sonmerith::engine
