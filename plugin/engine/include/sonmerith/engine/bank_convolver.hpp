#pragma once

// One channel's filter bank: convolves the input with one of several impulse responses (the
// profile's levels) without latency, and moves between levels without a click.
//
// Every output sample is the full convolution Σ tap[k] · x[now − k]: the first B taps directly,
// the rest through the partitioned frequency-domain segments of partition_plan.hpp, which all
// levels share (one set of input spectra per segment). Two evaluation slots read those spectra:
// the active slot is heard; on a level request the other slot is primed with the new level for
// B samples (at the block boundary inside that time it catches up with the outputs the active
// slot computed in advance), then the output crossfades from the old to the new slot over 64
// samples with weights 0, 1/64, …, 63/64.
//
// Loading allocates everything; set_level, reset and processing never allocate, lock or wait.

#include "sonmerith/engine/aligned_buffer.hpp"
#include "sonmerith/engine/partition_plan.hpp"
#include "sonmerith/engine/real_fft.hpp"
#include "sonmerith/engine/spectral_kernels.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

namespace sonmerith::engine {

// A run of floats inside a convolver's state block.
struct StateSlice {
    float* start = nullptr;
    std::size_t length = 0;

    float* data() const { return start; }
    std::size_t size() const { return length; }
    float& operator[](std::size_t i) const { return start[i]; }
    void clear() const {
        if (length != 0) std::memset(start, 0, length * sizeof(float));
    }
};

// Hands out slices of one block, each on a cache line; with no block yet, it only adds up what
// the slices take.
struct StateCarver {
    float* base = nullptr;
    std::size_t total = 0;

    StateSlice take(std::size_t floats) {
        constexpr std::size_t kLine = 64 / sizeof(float);
        const std::size_t at = total;
        total += (floats + kLine - 1) / kLine * kLine;
        return {base == nullptr ? nullptr : base + at, floats};
    }
};

class BankConvolver {
public:
    enum class Transition { Steady, Priming, Crossfading };

    // When the larger segments do their heavy work (their transforms) within their periods.
    // Two channels processed side by side use one each, so that their transforms fall on
    // different block boundaries and no single call carries both.
    enum class Schedule { Early, Late };
    static constexpr std::uint32_t kCrossfadeSamples = 64;

    // An empty convolver (no levels: it passes its input through) for blocks of B ≥ 1 samples.
    explicit BankConvolver(std::uint32_t block_size = 256, const SpectralKernels& kernels = best_kernels(),
                           Schedule schedule = Schedule::Early);

    // Builds the filters of every level and starts from silent history at level
    // min(initial_level, levels − 1). Levels with fewer taps than the longest are padded with
    // zeros, so each level is still its exact convolution.
    void load_bank(std::span<const std::vector<float>> levels, std::size_t initial_level);
    // The same from taps held elsewhere; the levels' filters are built on a few threads.
    void load_bank(std::span<const std::span<const float>> levels, std::size_t initial_level);

    // Asks for the output to move to `level`; an index beyond the loaded levels is ignored. A
    // request during a crossfade waits for it to finish (the latest such request wins).
    void set_level(std::size_t level);

    // Clears all input history and every output in advance; the levels stay, and both slots
    // move to the current level.
    void reset();

    // One output sample for one input sample.
    float process_sample(float x);

    // The same for a run of samples; `in` and `out` may be the same buffer.
    void process(const float* in, float* out, std::size_t frames);

    std::size_t level_count() const { return levels_.size(); }
    std::size_t current_level() const { return current_; }
    Transition transition() const { return transition_; }
    const PartitionPlan& plan() const { return plan_; }

private:
    // One level's filter: its head taps and, per segment, the spectra of its partitions.
    struct LevelFilter {
        AlignedBuffer<float> head;                  // R taps, first tap first
        std::vector<const float*> spectra;  // per segment: count spectra, scaled by 1/2S, in memory_
    };

    // One segment's input side: the spectra of its recent input windows.
    struct FdlInput {
        PartitionSegment layout;
        std::uint64_t steps = 1;            // block boundaries per period, S / B
        std::uint64_t schedule_offset = 0;  // blocks the period clock runs ahead
        std::uint64_t lag = 0;              // larger segments: offset / S − 2
        std::uint64_t entries = 0;          // spectra kept in the delay line
        RealFft fft;
        StateSlice delay_line;  // entries spectra; window w at w mod entries
        StateSlice time;        // 2S samples for either transform
        StateSlice spectrum;    // an accumulator used and consumed at once
    };

    // A larger segment's outputs in one slot: the period being heard, the next period (complete
    // from the last step of this one on), and the spectrum being accumulated for it.
    struct EvalSlotSegment {
        StateSlice acc;
        StateSlice current;
        StateSlice next;
    };

    // One of the two evaluation slots: a level's tail output, computed from the shared input
    // spectra.
    struct EvalSlot {
        std::size_t level = 0;
        bool catching_up = false;   // rebuild its outputs at the next block boundary
        StateSlice tail;  // the current block's output of every segment, B samples
        std::vector<EvalSlotSegment> segments;
    };

    void clear_history();
    void start_priming(std::size_t level);
    void advance_transition(std::size_t frames);
    void complete_block();
    void run_slot(EvalSlot& slot);
    void accumulate(std::size_t segment_index, const LevelFilter& level, float* acc, std::int64_t newest_window,
                    std::uint64_t first, std::uint64_t end);
    void accumulate_catching_up(std::size_t segment_index, const LevelFilter& level, float* current, float* next,
                                std::int64_t newest, std::uint64_t first_next);
    void inverse_into(FdlInput& segment, const float* spectrum, float* out);
    static std::uint64_t forward_step(const FdlInput& segment);
    void slot_output(const EvalSlot& slot, std::size_t frames, float* out) const;

    std::uint32_t block_;
    const SpectralKernels* kernels_;
    Schedule schedule_;
    PartitionPlan plan_;
    std::vector<LevelFilter> levels_;
    std::vector<FdlInput> segments_;

    // Input side, shared by both slots.
    // Every slice below and in segments_ and slots_ (zeroed at load), then every level's spectra.
    AlignedBuffer<float> memory_;
    StateSlice window_;           // previous block, then the current block (2B)
    StateSlice history_;          // ring of recent input for the larger segments
    std::uint64_t history_written_ = 0;
    std::uint32_t fill_ = 0;         // samples of the current block so far
    std::uint64_t blocks_done_ = 0;  // completed blocks since the last reset
    bool pristine_ = false;          // no input since the last reset: nothing to clear

    std::array<EvalSlot, 2> slots_;
    std::size_t active_ = 0;
    std::size_t current_ = 0;
    Transition transition_ = Transition::Steady;
    std::uint32_t counter_ = 0;
    std::optional<std::size_t> pending_;
    StateSlice mix_old_;  // crossfade scratch, B samples each
    StateSlice mix_new_;
};

}  // namespace sonmerith::engine
