#pragma once

// What the vector transforms of real_fft_kernels.inc read: the tables of one transform size for
// one vector width, built once in real_fft.cpp (in double precision, rounded to float).
//
// The real transform of N = 2M samples runs as a complex transform of M points on the even and
// odd samples (z[n] = x[2n] + i·x[2n + 1]), followed by the split into the M + 1 bins of the
// real signal. The complex transform of M = R·L points, L the vector width, works on R rows of
// L lanes (index n = L·row + lane):
//   1. a transform of R points down the rows, every lane at once (decimation in frequency, in
//      place: radix-4 stages, a radix-2 stage where the power of two asks for one, and L-point
//      transforms of blocks of L rows);
//   2. per group of L rows: a twiddle per lane, an L × L transpose, and a transform of L points,
//      again down whole vectors; the results come out as rows of L consecutive bins.
// Every buffer uses the spectrum layout of real_fft.hpp (eight real parts, then eight
// imaginary parts), so a row is always L aligned floats of real parts and L of imaginary parts.

#include <cstddef>
#include <cstdint>

namespace sonmerith::engine {

struct FftPlan {
    std::size_t points = 0;  // M, the complex points (the real transform has 2M samples)
    std::size_t rows = 0;    // R = M / L
    std::size_t lanes = 0;   // L

    // Step 1: per radix-4 stage (span s = R, R/4, … while s ≥ 4L), s/4 entries of six floats:
    // W^j, W^2j, W^3j of W = e^(−2πi/s), real then imaginary parts; then, when 2L rows are left,
    // L entries e^(−2πij/2L) for the radix-2 stage.
    const float* stage_twiddles = nullptr;
    // The row that holds step 1's output k.
    const std::uint32_t* row_of = nullptr;
    // Step 2's twiddles per output index k1 of step 1: L real parts, then L imaginary parts of
    // e^(−2πi·c·k1 / M), c the lane's input index. The forward table has its lanes in the order
    // the even and odd samples are read in (lane_order); the inverse one in natural order.
    const float* lane_twiddles_forward = nullptr;
    const float* lane_twiddles_inverse = nullptr;
    // The real split, per bin k < M: forward −½i·e^(−2πik/N); inverse i·e^(2πik/N). L real parts,
    // then L imaginary parts per row.
    const float* split_forward = nullptr;
    const float* split_inverse = nullptr;
};

// A vector width's transforms. `work` holds 4M + 32 floats, 64-byte aligned.
struct FftKernels {
    const char* name;
    std::size_t lanes;
    // The sample index each lane holds after the even/odd samples are read (L entries).
    const std::uint8_t* lane_order;
    void (*forward)(const FftPlan& plan, const float* time, float* spectrum, float* work);
    void (*inverse)(const FftPlan& plan, const float* spectrum, float* time, float* work);
};

// AVX2 + FMA (call only where the processor has both), SSE2, and one lane.
extern const FftKernels kFftKernelsAvx2;
extern const FftKernels kFftKernelsSse2;
extern const FftKernels kFftKernelsScalar;

}  // namespace sonmerith::engine
