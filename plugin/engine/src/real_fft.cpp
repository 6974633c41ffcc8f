#include "sonmerith/engine/real_fft.hpp"

#include <kiss_fftr.h>

#include <new>
#include <vector>

namespace sonmerith::engine {

struct RealFft::Plans {
    kiss_fftr_cfg forward = nullptr;
    kiss_fftr_cfg inverse = nullptr;
    std::vector<kiss_fft_cpx> bins;  // S + 1 interleaved bins, KissFFT's side of the layout

    explicit Plans(std::size_t half_size)
        : forward(kiss_fftr_alloc(static_cast<int>(2 * half_size), 0, nullptr, nullptr)),
          inverse(kiss_fftr_alloc(static_cast<int>(2 * half_size), 1, nullptr, nullptr)),
          bins(half_size + 1) {
        if (forward == nullptr || inverse == nullptr) {
            kiss_fftr_free(forward);
            kiss_fftr_free(inverse);
            throw std::bad_alloc();
        }
    }
    ~Plans() {
        kiss_fftr_free(forward);
        kiss_fftr_free(inverse);
    }
    Plans(const Plans&) = delete;
    Plans& operator=(const Plans&) = delete;
};

RealFft::RealFft(std::size_t half_size) : shape_(half_size), plans_(std::make_unique<Plans>(half_size)) {}
RealFft::~RealFft() = default;
RealFft::RealFft(RealFft&&) noexcept = default;
RealFft& RealFft::operator=(RealFft&&) noexcept = default;

void RealFft::forward(const float* time, float* spectrum) {
    kiss_fft_cpx* bins = plans_->bins.data();
    kiss_fftr(plans_->forward, time, bins);
    constexpr std::size_t w = SpectrumShape::kChunk;
    const std::size_t whole = shape_.bins / w;  // chunks without padding lanes
    for (std::size_t c = 0; c < whole; ++c) {
        float* re = spectrum + 2 * w * c;
        const kiss_fft_cpx* from = bins + w * c;
        for (std::size_t lane = 0; lane < w; ++lane) {
            re[lane] = from[lane].r;
            re[w + lane] = from[lane].i;
        }
    }
    for (std::size_t c = whole; c < shape_.chunks; ++c) {
        float* re = spectrum + 2 * w * c;
        for (std::size_t lane = 0; lane < w; ++lane) {
            const std::size_t k = c * w + lane;
            re[lane] = k < shape_.bins ? bins[k].r : 0.0f;
            re[w + lane] = k < shape_.bins ? bins[k].i : 0.0f;
        }
    }
    spectrum[shape_.nyquist()] = bins[shape_.bins].r;
}

void RealFft::inverse(const float* spectrum, float* time) {
    kiss_fft_cpx* bins = plans_->bins.data();
    constexpr std::size_t w = SpectrumShape::kChunk;
    const std::size_t whole = shape_.bins / w;
    for (std::size_t c = 0; c < whole; ++c) {
        const float* re = spectrum + 2 * w * c;
        kiss_fft_cpx* to = bins + w * c;
        for (std::size_t lane = 0; lane < w; ++lane) {
            to[lane].r = re[lane];
            to[lane].i = re[w + lane];
        }
    }
    for (std::size_t k = whole * w; k < shape_.bins; ++k) {
        const float* re = spectrum + 2 * w * (k / w);
        bins[k].r = re[k % w];
        bins[k].i = re[w + k % w];
    }
    // The transform of a real signal has real bins at 0 and S.
    bins[0].i = 0.0f;
    bins[shape_.bins].r = spectrum[shape_.nyquist()];
    bins[shape_.bins].i = 0.0f;
    kiss_fftri(plans_->inverse, bins, time);
}

}  // namespace sonmerith::engine
