#include "sonmerith/engine/resample_ir.hpp"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>

namespace sonmerith::engine {
namespace {

constexpr double kKaiserBeta = 8.6;
constexpr std::uint64_t kHalfWidthPerFactor = 32;

bool is_copy(std::uint32_t from, std::uint32_t to) { return from == to || from == 0 || to == 0; }

// Modified Bessel function of the first kind, order 0, by its power series.
double bessel_i0(double x) {
    double term = 1.0;
    double sum = 1.0;
    const double half = x / 2.0;
    for (int m = 1; m <= 200; ++m) {
        const double ratio = half / m;
        term *= ratio * ratio;
        sum += term;
        if (term < sum * 1e-12) break;
    }
    return sum;
}

// Floor division for a signed numerator and a positive denominator.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && (a < 0)) --q;
    return q;
}

// Σ taps[i]·weights[i] for i < n in double precision, always in the same order: eight running
// sums (term i goes to sum i mod 8, each a product then a sum, never fused), added pairwise at the
// end. Independent sums keep the additions from waiting on each other; both kernel forms and both
// instruction sets take the same steps, so they agree bit for bit.
double combine(const double (&sums)[8]) {
    return ((sums[0] + sums[1]) + (sums[2] + sums[3])) + ((sums[4] + sums[5]) + (sums[6] + sums[7]));
}

double portable_dot(const float* taps, const double* weights, std::size_t n) {
    double sums[8] = {};
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        for (std::size_t j = 0; j < 8; ++j) sums[j] += static_cast<double>(taps[i + j]) * weights[i + j];
    }
    for (std::size_t j = 0; i < n; ++i, ++j) sums[j] += static_cast<double>(taps[i]) * weights[i];
    return combine(sums);
}

// The same eight sums in two vectors of four. Only intrinsics in here: the function is compiled
// for AVX2 and must not instantiate anything the linker could hand to other callers.
__attribute__((target("avx2"))) double avx2_dot(const float* taps, const double* weights, std::size_t n) {
    __m256d low = _mm256_setzero_pd();   // sums 0 … 3
    __m256d high = _mm256_setzero_pd();  // sums 4 … 7
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256 t = _mm256_loadu_ps(taps + i);
        low =
            _mm256_add_pd(low, _mm256_mul_pd(_mm256_cvtps_pd(_mm256_castps256_ps128(t)), _mm256_loadu_pd(weights + i)));
        high = _mm256_add_pd(
            high, _mm256_mul_pd(_mm256_cvtps_pd(_mm256_extractf128_ps(t, 1)), _mm256_loadu_pd(weights + i + 4)));
    }
    double sums[8];
    _mm256_storeu_pd(sums, low);
    _mm256_storeu_pd(sums + 4, high);
    for (std::size_t j = 0; i < n; ++i, ++j) sums[j] += static_cast<double>(taps[i]) * weights[i];
    return combine(sums);
}

using DotProduct = double (*)(const float*, const double*, std::size_t);

DotProduct pick_dot() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") ? avx2_dot : portable_dot;
}

double dot(const float* taps, const double* weights, std::size_t n) {
    static const DotProduct chosen = pick_dot();
    return chosen(taps, weights, n);
}

}  // namespace

std::uint64_t resampled_length(std::uint64_t count, std::uint32_t from, std::uint32_t to) {
    if (count == 0) return 0;
    if (is_copy(from, to)) return count;
    const std::uint64_t g = std::gcd(from, to);
    const std::uint64_t up = to / g;
    const std::uint64_t down = from / g;
    const std::uint64_t half = kHalfWidthPerFactor * std::max(up, down);
    // ⌊(count × to + ⌊from ÷ 2⌋) ÷ from⌋ without overflow: split count into whole multiples of
    // `from` and a remainder, whose product with `to` fits in 64 bits.
    const std::uint64_t whole = count / from;
    const std::uint64_t rest = count % from;
    const std::uint64_t rounded = (rest * to + from / 2) / from;
    const std::uint64_t delay = (half + down - 1) / down;
    std::uint64_t total = 0;
    if (__builtin_mul_overflow(whole, std::uint64_t{to}, &total) ||
        __builtin_add_overflow(total, rounded + delay, &total)) {
        return UINT64_MAX;
    }
    return total;
}

IrResampler::IrResampler(std::uint32_t from, std::uint32_t to, std::uint64_t taps) : from_(from), to_(to) {
    copies_ = is_copy(from, to);
    if (copies_) return;
    const std::uint64_t g = std::gcd(from, to);
    up_ = to / g;
    down_ = from / g;
    half_ = kHalfWidthPerFactor * std::max(up_, down_);
    delay_ = (half_ + down_ - 1) / down_;
    normaliser_ = bessel_i0(kKaiserBeta);
    if (taps == 0) return;

    // The per-output form wins when the outputs together meet fewer kernel values than the
    // kernel has; counting stops as soon as they meet as many.
    prepared_taps_ = taps;
    const std::uint64_t kernel_size = 2 * half_ + 1;
    const std::uint64_t total = resampled_length(taps, from_, to_);
    const auto count = static_cast<std::int64_t>(taps);
    std::uint64_t met = 0;
    for (std::uint64_t n = 0; n < total && met < kernel_size; ++n) {
        const Span span = inputs_of(n, count);
        if (span.last >= span.first) met += static_cast<std::uint64_t>(span.last - span.first + 1);
    }
    if (met < kernel_size) {
        prepare_weights(taps);
    } else {
        prepare_branches();
    }
}

double IrResampler::kernel(std::uint64_t index) const {
    // Symmetric about its centre: a low-pass at half the lower rate, with the gain M.
    const std::uint64_t k = index >= half_ ? index - half_ : half_ - index;
    const double cutoff = 0.5 / static_cast<double>(std::max(up_, down_));
    const double i = static_cast<double>(k);
    double sinc = 2.0 * cutoff;
    if (k != 0) {
        const double arg = 2.0 * std::numbers::pi * cutoff * i;
        sinc = std::sin(arg) * (2.0 * cutoff) / arg;
    }
    const double x = i / static_cast<double>(half_);
    const double inside = 1.0 - x * x;
    const double window = inside <= 0.0 ? 0.0 : bessel_i0(kKaiserBeta * std::sqrt(inside)) / normaliser_;
    return static_cast<double>(down_) * sinc * window;
}

IrResampler::Span IrResampler::inputs_of(std::uint64_t n, std::int64_t count) const {
    const auto up = static_cast<std::int64_t>(up_);
    const auto down = static_cast<std::int64_t>(down_);
    const auto half = static_cast<std::int64_t>(half_);
    const auto size = 2 * half + 1;
    // Output n is the input response at time (n − D) output samples; input j meets it through
    // kernel[t + H − jL], for the j that keep that index inside the kernel.
    const std::int64_t t = (static_cast<std::int64_t>(n) - static_cast<std::int64_t>(delay_)) * down;
    const std::int64_t j_hi = floor_div(t + half, up);
    const std::int64_t phase = t + half - j_hi * up;
    const std::int64_t branch_size = phase < size ? (size - 1 - phase) / up + 1 : 0;
    const std::int64_t j_lo = j_hi - branch_size + 1;
    return Span{std::max<std::int64_t>(j_lo, 0), std::min<std::int64_t>(j_hi, count - 1), t};
}

// Regroups the kernel by branch: the taps that one output sample of a given phase meets.
void IrResampler::prepare_branches() {
    const std::uint64_t size = 2 * half_ + 1;
    branches_.reserve(size);
    branch_start_.reserve(up_ + 1);
    for (std::uint64_t phase = 0; phase < up_; ++phase) {
        branch_start_.push_back(branches_.size());
        const std::uint64_t count = phase < size ? (size - 1 - phase) / up_ + 1 : 0;
        for (std::uint64_t q = count; q-- > 0;) branches_.push_back(kernel(phase + q * up_));
    }
    branch_start_.push_back(branches_.size());
}

void IrResampler::prepare_weights(std::uint64_t taps) {
    const std::uint64_t total = resampled_length(taps, from_, to_);
    const auto count = static_cast<std::int64_t>(taps);
    const auto up = static_cast<std::int64_t>(up_);
    const auto half = static_cast<std::int64_t>(half_);
    weight_start_.reserve(total + 1);
    for (std::uint64_t n = 0; n < total; ++n) {
        weight_start_.push_back(weights_.size());
        const Span span = inputs_of(n, count);
        for (std::int64_t j = span.first; j <= span.last; ++j) {
            weights_.push_back(kernel(static_cast<std::uint64_t>(span.time + half - j * up)));
        }
    }
    weight_start_.push_back(weights_.size());
}

std::vector<float> IrResampler::operator()(std::span<const float> taps) const {
    if (copies_ || taps.empty()) return {taps.begin(), taps.end()};
    std::vector<float> out(resampled_length(taps.size(), from_, to_));
    (*this)(taps, out);
    return out;
}

void IrResampler::operator()(std::span<const float> taps, std::span<float> out) const {
    if (copies_ || taps.empty()) {
        std::copy_n(taps.begin(), std::min(taps.size(), out.size()), out.begin());
        return;
    }
    if (taps.size() != prepared_taps_) {
        IrResampler(from_, to_, taps.size())(taps, out);
        return;
    }
    if (branches_.empty()) {
        by_weights(taps, out);
    } else {
        by_branch(taps, out);
    }
}

void IrResampler::by_branch(std::span<const float> taps, std::span<float> out) const {
    const std::uint64_t total = out.size();
    if (total == 0) return;
    const auto count = static_cast<std::int64_t>(taps.size());
    const auto up = static_cast<std::int64_t>(up_);
    const auto down = static_cast<std::int64_t>(down_);
    const auto half = static_cast<std::int64_t>(half_);
    // Output n meets inputs up to j_hi = ⌊(t + H) / L⌋ through branch t + H − j_hi·L, with
    // t = (n − D)·M: both follow from output n − 1's by adding M, without dividing again.
    const Span first_span = inputs_of(0, count);
    std::int64_t j_hi = floor_div(first_span.time + half, up);
    std::int64_t phase = first_span.time + half - j_hi * up;
    const std::int64_t step_whole = down / up;
    const std::int64_t step_rest = down % up;
    for (std::uint64_t n = 0; n < total; ++n) {
        if (n != 0) {
            j_hi += step_whole;
            phase += step_rest;
            if (phase >= up) {
                phase -= up;
                ++j_hi;
            }
        }
        const double* branch = branches_.data() + branch_start_[static_cast<std::size_t>(phase)];
        const auto branch_size = static_cast<std::int64_t>(branch_start_[static_cast<std::size_t>(phase) + 1] -
                                                           branch_start_[static_cast<std::size_t>(phase)]);
        const std::int64_t j_lo = j_hi - branch_size + 1;
        const std::int64_t first = std::max<std::int64_t>(j_lo, 0);
        const std::int64_t last = std::min<std::int64_t>(j_hi, count - 1);
        out[n] = last < first ? 0.0f  // meets no input
                              : static_cast<float>(dot(taps.data() + first, branch + (first - j_lo),
                                                       static_cast<std::size_t>(last - first + 1)));
    }
}

void IrResampler::by_weights(std::span<const float> taps, std::span<float> out) const {
    const auto count = static_cast<std::int64_t>(taps.size());
    for (std::uint64_t n = 0; n < out.size(); ++n) {
        const Span span = inputs_of(n, count);
        const double* weight = weights_.data() + weight_start_[n];
        out[n] = span.last < span.first ? 0.0f  // meets no input
                                        : static_cast<float>(dot(taps.data() + span.first, weight,
                                                                 static_cast<std::size_t>(span.last - span.first + 1)));
    }
}

std::vector<float> resample_ir(std::span<const float> taps, std::uint32_t from, std::uint32_t to) {
    if (taps.empty()) return {};
    return IrResampler(from, to, taps.size())(taps);
}

}  // namespace sonmerith::engine
