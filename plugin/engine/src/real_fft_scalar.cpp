// The transforms of real_fft_kernels.inc one lane wide, for the sizes too small for the vector
// ones (fewer than L² complex points).

#include "real_fft_plan.hpp"

#include <cstddef>
#include <cstdint>

namespace sonmerith::engine {
namespace fft_scalar {
namespace {

using Vec = float;
// pick_kernels takes this width for powers of two below 16 points, since four lanes need 4 × 4: 8
// points run here as 8 rows of one lane.
constexpr std::size_t kLanes = 1;
constexpr const char* kName = "scalar";
// With lane index 0 the angle of every step 2 twiddle is zero, so both lane tables hold 1
// throughout.
constexpr std::uint8_t kLaneOrder[kLanes] = {0};

[[gnu::always_inline]] inline Vec load(const float* p) { return *p; }
[[gnu::always_inline]] inline Vec loadu(const float* p) { return *p; }
[[gnu::always_inline]] inline void store(float* p, Vec v) { *p = v; }
[[gnu::always_inline]] inline void storeu(float* p, Vec v) { *p = v; }
[[gnu::always_inline]] inline Vec add(Vec a, Vec b) { return a + b; }
[[gnu::always_inline]] inline Vec sub(Vec a, Vec b) { return a - b; }
[[gnu::always_inline]] inline Vec mul(Vec a, Vec b) { return a * b; }
[[gnu::always_inline]] inline Vec splat(float x) { return x; }
[[gnu::always_inline]] inline Vec mul_add(Vec a, Vec b, Vec c) { return a * b + c; }
[[gnu::always_inline]] inline Vec mul_sub(Vec a, Vec b, Vec c) { return a * b - c; }

[[gnu::always_inline]] inline void deinterleave(const float* p, Vec& re, Vec& im) {
    re = p[0];
    im = p[1];
}

[[gnu::always_inline]] inline void interleave(float* p, Vec re, Vec im) {
    p[0] = re;
    p[1] = im;
}

// Every width takes lane 0 from b and only the other lanes from a, so with a single lane nothing
// of a is left.
[[gnu::always_inline]] inline Vec mirror(Vec, Vec b) { return b; }
[[gnu::always_inline]] inline Vec first_lane(float x) { return x; }
[[gnu::always_inline]] inline Vec without_first_lane(Vec) { return 0.0f; }
[[gnu::always_inline]] inline void transpose(Vec (&)[kLanes]) {}
// A transform of one point is its own input, just as a 1 × 1 transpose changes nothing.
[[gnu::always_inline]] inline void small_dft(Vec (&)[kLanes], Vec (&)[kLanes]) {}

}  // namespace

#include "real_fft_kernels.inc"

}  // namespace fft_scalar

// The extern declaration in real_fft_plan.hpp gives this const external linkage; without it the
// name would stay local to this translation unit.
const FftKernels kFftKernelsScalar = fft_scalar::kKernels;

}  // namespace sonmerith::engine
