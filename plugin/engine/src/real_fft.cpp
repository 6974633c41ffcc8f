#include "sonmerith/engine/real_fft.hpp"

#include "real_fft_plan.hpp"

#include <bit>
#include <cmath>
#include <numbers>
#include <vector>

namespace sonmerith::engine {
namespace {

constexpr std::size_t kTableAlignment = 16;  // floats: every table starts on a 64-byte line

std::size_t aligned_size(std::size_t floats) {
    return (floats + kTableAlignment - 1) / kTableAlignment * kTableAlignment;
}

// e^(−2πi·numerator/denominator), worked out in double precision. Reducing the angle to the
// first octant keeps the values exact where they should be (1, 0, √½, …).
struct Root {
    double re;
    double im;
};
Root root(std::uint64_t numerator, std::uint64_t denominator) {
    const double angle =
        2.0 * std::numbers::pi * static_cast<double>(numerator % denominator) / static_cast<double>(denominator);
    return {std::cos(angle), -std::sin(angle)};
}

// The widest kernels that fit S complex points: a power of two with at least L² points.
const FftKernels* pick_kernels(std::size_t points, const SpectralKernels& chosen) {
    if (!std::has_single_bit(points)) return nullptr;
    for (const FftKernels* k : {chosen.fft, &kFftKernelsSse2, &kFftKernelsScalar}) {
        if (k != nullptr && k->lanes <= chosen.fft->lanes && points >= k->lanes * k->lanes) return k;
    }
    return &kFftKernelsScalar;
}

}  // namespace

// The plan of the vector transforms and the tables it points into, or for the direct sums
// e^(−2πi·j/2S) for every j.
struct RealFft::Tables {
    FftPlan plan;
    AlignedBuffer<float> floats;
    std::vector<std::uint32_t> row_of;

    Tables(std::size_t m, const FftKernels* kernels);
    Tables(const Tables&) = delete;
    Tables& operator=(const Tables&) = delete;
};

RealFft::RealFft(std::size_t half_size, const SpectralKernels& kernels)
    : shape_(half_size),
      kernels_(pick_kernels(half_size, kernels)),
      tables_(std::make_shared<const Tables>(half_size, kernels_)),
      work_(kernels_ != nullptr ? 32 * shape_.chunks : 0) {}

RealFft::~RealFft() = default;
RealFft::RealFft(const RealFft& other)
    : shape_(other.shape_), kernels_(other.kernels_), tables_(other.tables_), work_(other.work_.size()) {}
RealFft::RealFft(const RealFft& other, Uninitialised)
    : shape_(other.shape_),
      kernels_(other.kernels_),
      tables_(other.tables_),
      work_(other.work_.size(), uninitialised) {}
RealFft& RealFft::operator=(const RealFft& other) {
    if (this != &other) *this = RealFft(other);
    return *this;
}
RealFft::RealFft(RealFft&&) noexcept = default;
RealFft& RealFft::operator=(RealFft&&) noexcept = default;

const char* RealFft::path() const { return kernels_ != nullptr ? kernels_->name : "direct"; }

RealFft::Tables::Tables(std::size_t m, const FftKernels* kernels) {
    if (kernels == nullptr) {
        floats = AlignedBuffer<float>(4 * m);
        for (std::size_t j = 0; j < 2 * m; ++j) {
            const Root w = root(j, 2 * m);
            floats[2 * j] = static_cast<float>(w.re);
            floats[2 * j + 1] = static_cast<float>(w.im);
        }
        return;
    }
    const std::size_t lanes = kernels->lanes;
    const std::size_t rows = m / lanes;
    const std::uint8_t* order = kernels->lane_order;

    // Step 1's stages (real_fft_kernels.inc): radix-4 while at least 4L rows are left, then a
    // radix-2 stage when 2L are.
    std::size_t stage_floats = 0;
    std::size_t span = rows;
    for (; span >= 4 * lanes; span /= 4) stage_floats += 6 * (span / 4);
    if (span == 2 * lanes) stage_floats += 2 * lanes;
    const std::size_t stages = aligned_size(stage_floats);
    const std::size_t per_bin = aligned_size(2 * m);
    floats = AlignedBuffer<float>(stages + 4 * per_bin);
    float* stage = floats.data();
    float* lane_forward = stage + stages;
    float* lane_inverse = lane_forward + per_bin;
    float* split_forward = lane_inverse + per_bin;
    float* split_inverse = split_forward + per_bin;

    // Radix-4 over a span of s rows: W^j, W^2j, W^3j of W = e^(−2πi/s); radix-2 over 2L rows:
    // e^(−2πij/2L).
    float* out = stage;
    for (span = rows; span >= 4 * lanes; span /= 4) {
        for (std::size_t j = 0; j < span / 4; ++j) {
            for (std::uint64_t power = 1; power <= 3; ++power) {
                const Root w = root(power * j, span);
                *out++ = static_cast<float>(w.re);
                *out++ = static_cast<float>(w.im);
            }
        }
    }
    if (span == 2 * lanes) {
        for (std::size_t j = 0; j < lanes; ++j) {
            const Root w = root(j, 2 * lanes);
            *out++ = static_cast<float>(w.re);
            *out++ = static_cast<float>(w.im);
        }
    }

    // The radix-2 stages leave the blocks of L rows in bit-reversed order, and the last stage
    // each block's outputs in natural order: row L·h + t holds output bitrev(h) + (R/L)·t.
    const std::size_t blocks = rows / lanes;
    const int bits = std::countr_zero(blocks);
    row_of.assign(rows, 0);
    for (std::uint32_t k = 0; k < rows; ++k) {
        const std::uint32_t h = k % blocks;
        std::uint32_t reversed = 0;
        for (int b = 0; b < bits; ++b) reversed |= ((h >> b) & 1u) << (bits - 1 - b);
        row_of[k] = static_cast<std::uint32_t>(lanes * reversed + k / blocks);
    }

    // Step 2's twiddles e^(−2πi·c·k1/M), c the input index of the lane.
    for (std::size_t k1 = 0; k1 < rows; ++k1) {
        for (std::size_t lane = 0; lane < lanes; ++lane) {
            const Root forward = root(order[lane] * k1, m);
            lane_forward[2 * lanes * k1 + lane] = static_cast<float>(forward.re);
            lane_forward[2 * lanes * k1 + lanes + lane] = static_cast<float>(forward.im);
            const Root inverse = root(lane * k1, m);
            lane_inverse[2 * lanes * k1 + lane] = static_cast<float>(inverse.re);
            lane_inverse[2 * lanes * k1 + lanes + lane] = static_cast<float>(inverse.im);
        }
    }

    // The real split, bin k with W = e^(−2πik/2M) = cos φ − i·sin φ: forward −½i·W =
    // (−½ sin φ, −½ cos φ); inverse i·W̄ = (−sin φ, cos φ).
    for (std::size_t k = 0; k < m; ++k) {
        const Root w = root(k, 2 * m);
        const std::size_t re = 2 * lanes * (k / lanes) + k % lanes;
        split_forward[re] = static_cast<float>(0.5 * w.im);
        split_forward[re + lanes] = static_cast<float>(-0.5 * w.re);
        split_inverse[re] = static_cast<float>(w.im);
        split_inverse[re + lanes] = static_cast<float>(w.re);
    }

    plan = FftPlan{.points = m,
                   .rows = rows,
                   .lanes = lanes,
                   .stage_twiddles = stage,
                   .row_of = row_of.data(),
                   .lane_twiddles_forward = lane_forward,
                   .lane_twiddles_inverse = lane_inverse,
                   .split_forward = split_forward,
                   .split_inverse = split_inverse};
}

void RealFft::forward(const float* time, float* spectrum) {
    if (kernels_ != nullptr) {
        kernels_->forward(tables_->plan, time, spectrum, work_.data());
    } else {
        direct_forward(time, spectrum);
    }
}

void RealFft::inverse(const float* spectrum, float* time) {
    if (kernels_ != nullptr) {
        kernels_->inverse(tables_->plan, spectrum, time, work_.data());
    } else {
        direct_inverse(spectrum, time);
    }
}

// X[k] = Σ x[n]·W^nk for k ≤ S, W = e^(−2πi/2S).
void RealFft::direct_forward(const float* time, float* spectrum) const {
    const std::size_t n = 2 * shape_.bins;
    for (std::size_t i = 0; i < shape_.floats; ++i) spectrum[i] = 0.0f;
    for (std::size_t k = 0; k <= shape_.bins; ++k) {
        double re = 0.0;
        double im = 0.0;
        for (std::size_t j = 0; j < n; ++j) {
            const std::size_t w = (j * k) % n;
            re += static_cast<double>(time[j]) * tables_->floats[2 * w];
            im += static_cast<double>(time[j]) * tables_->floats[2 * w + 1];
        }
        if (k == shape_.bins) {
            spectrum[shape_.nyquist()] = static_cast<float>(re);
        } else {
            spectrum[16 * (k / 8) + k % 8] = static_cast<float>(re);
            spectrum[16 * (k / 8) + k % 8 + 8] = static_cast<float>(im);
        }
    }
}

// x[j] = X[0] + (−1)^j·X[S] + 2 Σ_{0<k<S} Re(X[k]·W^−jk).
void RealFft::direct_inverse(const float* spectrum, float* time) const {
    const std::size_t n = 2 * shape_.bins;
    for (std::size_t j = 0; j < n; ++j) {
        double sum = static_cast<double>(spectrum[0]) + (j % 2 == 0 ? 1.0 : -1.0) * spectrum[shape_.nyquist()];
        for (std::size_t k = 1; k < shape_.bins; ++k) {
            const std::size_t w = (j * k) % n;
            const double re = spectrum[16 * (k / 8) + k % 8];
            const double im = spectrum[16 * (k / 8) + k % 8 + 8];
            sum += 2.0 * (re * tables_->floats[2 * w] + im * tables_->floats[2 * w + 1]);
        }
        time[j] = static_cast<float>(sum);
    }
}

}  // namespace sonmerith::engine
