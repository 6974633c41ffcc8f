#pragma once

// Conversion of a filter's impulse response from the rate it was designed at to the device
// rate: a rational polyphase resampler with a Kaiser-windowed sinc kernel, in 64-bit floating
// point. It keeps the frequency response (below the lower of the two Nyquist frequencies) and
// shifts the response by a small fixed delay D, so that the kernel's leading half stays in the
// result. It runs while a profile loads, never on the audio thread.

#include <cstdint>
#include <span>
#include <vector>

namespace sonmerith::engine {

// The number of taps resample_ir returns for `count` input taps: the input length scaled by
// to/from and rounded half up, plus D. Equal rates or a rate of 0 keep the length.
std::uint64_t resampled_length(std::uint64_t count, std::uint32_t from, std::uint32_t to);

// One rate pair's kernel, laid out by polyphase branch, for converting many filters.
class IrResampler {
public:
    IrResampler(std::uint32_t from, std::uint32_t to);

    std::vector<float> operator()(std::span<const float> taps) const;

    std::uint64_t interpolation() const { return up_; }   // L
    std::uint64_t decimation() const { return down_; }    // M
    std::uint64_t half_width() const { return half_; }    // H
    std::uint64_t delay() const { return delay_; }        // D

private:
    std::uint32_t from_ = 0;
    std::uint32_t to_ = 0;
    std::uint64_t up_ = 1;
    std::uint64_t down_ = 1;
    std::uint64_t half_ = 0;
    std::uint64_t delay_ = 0;
    bool copies_ = true;
    // Branch φ holds kernel[φ + qL] for q from its last index down to 0, so that a sum over
    // increasing input index walks the branch forwards.
    std::vector<double> branches_;
    std::vector<std::uint64_t> branch_start_;  // L + 1 offsets into branches_
};

// The taps converted from `from` Hz to `to` Hz; a copy when the rates are equal or one is 0.
std::vector<float> resample_ir(std::span<const float> taps, std::uint32_t from, std::uint32_t to);

}  // namespace sonmerith::engine
