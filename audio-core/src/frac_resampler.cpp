#include "sonmerith/core/frac_resampler.hpp"

#include "sonmerith/core/numbers.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace sonmerith::core {
namespace {

constexpr double kKaiserBeta = 8.6;

// Zeroth-order modified Bessel function of the first kind, by its power series.
double bessel_i0(double x) {
    const double half = x / 2.0;
    double sum = 1.0;
    double term = 1.0;
    for (int k = 1; k <= 200; ++k) {
        const double factor = half / k;
        term = term * (factor * factor);
        sum = sum + term;
        if (term < sum * 1e-12) break;
    }
    return sum;
}

// floor(x) as an index; negative values count as 0 and huge ones saturate.
std::size_t floor_index(double x) { return saturate_cast<std::size_t>(std::floor(x)); }

}  // namespace

std::expected<FracResampler, std::string> FracResampler::with_params(std::size_t half_length, std::size_t phases,
                                                                     std::size_t capacity) {
    if (half_length < 2) return std::unexpected(std::string("kernel half-length must be >= 2"));
    if (phases < 2) return std::unexpected(std::string("need at least 2 sub-phases"));
    return FracResampler(half_length, phases, capacity);
}

FracResampler::FracResampler() : FracResampler(kDefaultHalfLength, kDefaultPhases, kDefaultCapacity) {}

FracResampler::FracResampler(std::size_t half_length, std::size_t phases, std::size_t capacity)
    : half_length_(half_length),
      taps_(2 * half_length),
      phases_(phases),
      table_((phases + 1) * taps_),
      history_(capacity + 8 * half_length) {
    const double i0_beta = bessel_i0(kKaiserBeta);
    const double h = static_cast<double>(half_length);
    std::vector<double> row(taps_);
    for (std::size_t p = 0; p <= phases; ++p) {
        double sum = 0.0;
        for (std::size_t k = 0; k < taps_; ++k) {
            const double t = (h - 1.0 - static_cast<double>(k)) + static_cast<double>(p) / static_cast<double>(phases);
            double tap = 0.0;
            if (std::abs(t) < h) {
                const double sinc = t == 0.0 ? 1.0 : std::sin(std::numbers::pi * t) / (std::numbers::pi * t);
                const double r = 1.0 - (t / h) * (t / h);
                const double window = r <= 0.0 ? 0.0 : bessel_i0(kKaiserBeta * std::sqrt(r)) / i0_beta;
                tap = sinc * window;
            }
            row[k] = tap;
            sum += tap;
        }
        // Unity gain at DC for every phase, or the level would ripple as the phase moves.
        float* stored = &table_[p * taps_];
        for (std::size_t k = 0; k < taps_; ++k) stored[k] = static_cast<float>(row[k]);
        if (std::abs(sum) > 1e-12) {
            const float scale = static_cast<float>(1.0 / sum);
            for (std::size_t k = 0; k < taps_; ++k) stored[k] *= scale;
        }
    }
    reset();
}

void FracResampler::reset() {
    history_length_ = half_length_ - 1;
    std::fill_n(history_.begin(), history_length_, 0.0f);
    position_ = static_cast<double>(half_length_ - 1);
}

std::span<const float> FracResampler::kernel_row(std::size_t p) const {
    return std::span(table_).subspan(std::min(p, phases_) * taps_, taps_);
}

void FracResampler::drop_front(std::size_t count) {
    std::memmove(history_.data(), history_.data() + count, (history_length_ - count) * sizeof(float));
    history_length_ -= count;
}

// One output sample at history[index] + fraction, 0 < fraction < 1: the two table rows around
// the fractional phase are blended tap by tap and convolved with the 2H surrounding samples.
// The sum runs in 32-bit floats in tap order.
float FracResampler::interpolate(std::size_t index, double fraction) const {
    const double x = fraction * static_cast<double>(phases_);
    // x < P for every fraction below 1; the bound also holds when rounding lands on P.
    const std::size_t r = std::min(floor_index(x), phases_ - 1);
    const float g = static_cast<float>(x - static_cast<double>(r));
    const float* row0 = &table_[r * taps_];
    const float* row1 = row0 + taps_;
    const float* samples = &history_[index + 1 - half_length_];
    float accumulator = 0.0f;
    for (std::size_t k = 0; k < taps_; ++k) {
        const float coefficient = row0[k] + (row1[k] - row0[k]) * g;
        accumulator = accumulator + coefficient * samples[k];
    }
    return accumulator;
}

std::size_t FracResampler::process(std::span<const float> input, std::span<float> output, double step) {
    if (!std::isfinite(step) || !(step > 0.0)) step = 1.0;

    const std::size_t max_history = history_.size();
    if (input.size() > max_history) input = input.last(max_history);
    if (history_length_ + input.size() > max_history) {
        const std::size_t d = std::min(history_length_, history_length_ + input.size() - max_history);
        drop_front(d);
        position_ = std::max(position_ - static_cast<double>(d), 0.0);
    }
    std::copy(input.begin(), input.end(), history_.begin() + static_cast<std::ptrdiff_t>(history_length_));
    history_length_ += input.size();

    const std::size_t h = half_length_;
    std::size_t j = 0;
    for (; j < output.size(); ++j) {
        const std::size_t i = floor_index(position_);
        const double f = position_ - static_cast<double>(i);
        if (f == 0.0) {
            if (i >= history_length_) break;
            output[j] = history_[i];
        } else {
            // The kernel reaches H − 1 samples back and H samples ahead of i.
            if (i + 1 < h || i >= history_length_ || history_length_ - i <= h) break;
            output[j] = interpolate(i, f);
        }
        position_ += step;
    }

    const std::size_t i = floor_index(position_);
    if (i > h - 1) {
        const std::size_t d = i - (h - 1);
        if (d <= history_length_) {
            drop_front(d);
            position_ -= static_cast<double>(d);
        }
    }
    return j;
}

}  // namespace sonmerith::core
