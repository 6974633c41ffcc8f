#pragma once

// A streaming single-channel fractional resampler: a polyphase windowed-sinc kernel (Kaiser
// window, β = 8.6) with linear interpolation between neighbouring phases. The step, the input
// advance per output sample, may change from call to call; the drift bridge runs one per
// channel at the ratio the drift servo computes.
//
// The kernel table and the history buffer are allocated at construction; process() and
// reset() never allocate.
//
// Invariant between calls: the history holds H − 1 samples before the sample at
// floor(position). A fractional position needs H samples of look-ahead, so the output can fall
// short of what was asked for; the caller feeds more input and calls again, and the next call
// continues exactly where this one stopped.

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace sonmerith::core {

class FracResampler {
public:
    static constexpr std::size_t kDefaultHalfLength = 32;
    static constexpr std::size_t kDefaultPhases = 1024;
    static constexpr std::size_t kDefaultCapacity = 4096;

    // Half length H (taps on each side of the interpolation point), phases P (sub-sample
    // phases in the table) and capacity (input the history must take on top of the kernel's
    // reach). Fails with "kernel half-length must be >= 2" or "need at least 2 sub-phases".
    static std::expected<FracResampler, std::string> with_params(std::size_t half_length, std::size_t phases,
                                                                 std::size_t capacity);

    // H = 32, P = 1024, capacity 4096: a table of 1025 rows of 64 taps and a maximum history
    // of 4352 samples.
    FracResampler();

    // History back to H − 1 zeros, position H − 1; the table is kept.
    void reset();

    // Appends `input` and writes output samples from the start of `output` for as long as the
    // history allows, advancing `step` input samples per output sample. A step that is not
    // finite or not above 0 is taken as 1. Returns the number of samples written.
    std::size_t process(std::span<const float> input, std::span<float> output, double step);

    // Input samples held for the next call, including the kernel's look-back.
    std::size_t history_size() const { return history_length_; }
    // Read position in the history of the next output sample, in samples.
    double position() const { return position_; }

    std::size_t half_length() const { return half_length_; }
    std::size_t phases() const { return phases_; }
    std::size_t max_history() const { return history_.size(); }
    // Row p (0 ≤ p ≤ P) of the kernel table: the 2H taps for the fractional offset p / P.
    std::span<const float> kernel_row(std::size_t p) const;

private:
    FracResampler(std::size_t half_length, std::size_t phases, std::size_t capacity);

    void drop_front(std::size_t count);
    float interpolate(std::size_t index, double fraction) const;

    std::size_t half_length_;
    std::size_t taps_;
    std::size_t phases_;
    std::vector<float> table_;    // (P + 1) rows of 2H taps
    std::vector<float> history_;  // sized once to the maximum history
    std::size_t history_length_ = 0;
    double position_ = 0.0;
};

}  // namespace sonmerith::core
