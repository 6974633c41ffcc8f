#pragma once

// The AVX2 + FMA versions of the spectral kernels. Call them only when the processor has both
// (spectral_kernels.cpp checks); they are compiled for those instructions alone, so nothing
// else in the program depends on them.

#include <cstddef>

namespace sonmerith::engine {

void avx2_multiply_accumulate(float* acc, const float* const* x, const float* const* h, std::size_t count,
                              std::size_t chunks);
void avx2_multiply_accumulate_pair(float* acc_a, float* acc_b, const float* const* x, const float* const* h,
                                   std::size_t count, std::size_t chunks);
void avx2_fir_accumulate(const float* fir, std::size_t taps, const float* input, float* out, std::size_t frames);

}  // namespace sonmerith::engine
