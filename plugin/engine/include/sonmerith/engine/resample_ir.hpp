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

// One rate pair's conversion, prepared for filters of one length.
//
// The kernel is 2H + 1 values long, and H grows with the larger of L and M: a rate pair without
// a large common divisor (a profile designed at an odd rate) asks for millions of kernel values
// while its short output meets only a few thousand of them. So the resampler keeps the kernel
// once, in whichever of two forms is smaller:
//   - by polyphase branch, the whole kernel (rate pairs with a small L and M);
//   - by output sample, only the kernel values that output sample meets.
// Either way it holds at most min(2H + 1, output length × input length) values, and both forms
// give the same results, bit for bit.
class IrResampler {
public:
    // Prepared for filters of `taps` taps each; a filter of another length is converted all the
    // same, with its weights worked out for that call.
    IrResampler(std::uint32_t from, std::uint32_t to, std::uint64_t taps = 0);

    std::vector<float> operator()(std::span<const float> taps) const;
    // The same written to `out`, which holds resampled_length(taps.size(), from, to) floats:
    // every one of them is written, so it may come uninitialised.
    void operator()(std::span<const float> taps, std::span<float> out) const;

    // Equal rates, or a rate of 0: the taps come back as they are.
    bool keeps_taps() const { return copies_; }
    std::uint64_t interpolation() const { return up_; }   // L
    std::uint64_t decimation() const { return down_; }    // M
    std::uint64_t half_width() const { return half_; }    // H
    std::uint64_t delay() const { return delay_; }        // D
    // Kernel values held for the prepared length (for tests and benchmarks).
    std::uint64_t kernel_values_held() const { return branches_.size() + weights_.size(); }

private:
    struct Span {
        std::int64_t first;  // the first input index output n meets
        std::int64_t last;   // the last one; below `first` when it meets none
        std::int64_t time;   // t = (n − D)M, output n's time in units of 1/(L × input rate)
    };
    // Kernel value at `index` (0..2H), worked out from its definition.
    double kernel(std::uint64_t index) const;
    // Which input taps output n meets, for an input of `count` taps.
    Span inputs_of(std::uint64_t n, std::int64_t count) const;
    void prepare_branches();
    void prepare_weights(std::uint64_t count);
    void by_branch(std::span<const float> taps, std::span<float> out) const;
    void by_weights(std::span<const float> taps, std::span<float> out) const;

    std::uint32_t from_ = 0;
    std::uint32_t to_ = 0;
    std::uint64_t up_ = 1;
    std::uint64_t down_ = 1;
    std::uint64_t half_ = 0;
    std::uint64_t delay_ = 0;
    bool copies_ = true;
    double normaliser_ = 1.0;          // the Kaiser window's I0(β)
    std::uint64_t prepared_taps_ = 0;  // the filter length the weights below are for
    // Branch φ holds kernel[φ + qL] for q from its last index down to 0, so that a sum over
    // increasing input index walks the branch forwards.
    std::vector<double> branches_;
    std::vector<std::uint64_t> branch_start_;  // L + 1 offsets into branches_
    // Or: output n's weights, for its inputs in increasing order, at weight_start_[n].
    std::vector<double> weights_;
    std::vector<std::uint64_t> weight_start_;  // output length + 1 offsets into weights_
};

// The taps converted from `from` Hz to `to` Hz; a copy when the rates are equal or one is 0.
std::vector<float> resample_ir(std::span<const float> taps, std::uint32_t from, std::uint32_t to);

}  // namespace sonmerith::engine
