#include "sonmerith/engine/bank_convolver.hpp"

#include "parallel_for.hpp"

#include <algorithm>
#include <cstring>

namespace sonmerith::engine {
namespace {

// Spectra handed to one kernel call; longer runs go in several calls.
constexpr std::size_t kKernelBatch = 32;

std::uint64_t next_power_of_two(std::uint64_t value) {
    std::uint64_t out = 1;
    while (out < value) out <<= 1;
    return out;
}

// The ring's samples at positions first … first + count − 1 (modulo its power-of-two size), in
// at most two straight copies.
void ring_write(const StateSlice& ring, std::uint64_t first, const float* from, std::size_t count) {
    const std::size_t at = first & (ring.size() - 1);
    const std::size_t before_end = std::min(count, ring.size() - at);
    std::memcpy(ring.data() + at, from, before_end * sizeof(float));
    std::memcpy(ring.data(), from + before_end, (count - before_end) * sizeof(float));
}

void ring_read(const StateSlice& ring, std::uint64_t first, float* to, std::size_t count) {
    const std::size_t at = first & (ring.size() - 1);
    const std::size_t before_end = std::min(count, ring.size() - at);
    std::memcpy(to, ring.data() + at, before_end * sizeof(float));
    std::memcpy(to + before_end, ring.data(), (count - before_end) * sizeof(float));
}

}  // namespace

BankConvolver::BankConvolver(std::uint32_t block_size, const SpectralKernels& kernels, Schedule schedule)
    : block_(std::max<std::uint32_t>(block_size, 1)), kernels_(&kernels), schedule_(schedule) {
    plan_.block = block_;
}

void BankConvolver::load_bank(std::span<const std::vector<float>> levels, std::size_t initial_level) {
    std::vector<std::span<const float>> views(levels.begin(), levels.end());
    load_bank(std::span<const std::span<const float>>(views), initial_level);
}

void BankConvolver::load_bank(std::span<const std::span<const float>> levels, std::size_t initial_level) {
    std::size_t longest = 0;
    for (const auto& level : levels) longest = std::max(longest, level.size());
    plan_ = plan_partitions(block_, longest);
    const std::size_t head = plan_.head;

    // Input side: the layout and transforms of each segment; its buffers come below.
    segments_.clear();
    std::uint64_t widest = 0;
    for (const PartitionSegment& layout : plan_.segments) {
        const std::uint64_t steps = layout.size / block_;
        const bool first = segments_.empty();
        const std::uint64_t lag = first ? 0 : layout.offset / layout.size - 2;
        // Segment 0 reads windows 0 … count − 1 back; a larger one reads count + lag back for
        // the next period and one further for catching up with the current one.
        const std::uint64_t entries = first ? layout.count : layout.count + lag + 1;
        RealFft fft(layout.size);
        // Periods start at multiples of S on a clock that, for the late schedule, runs a
        // quarter period ahead; before the first start everything is silence either way.
        const std::uint64_t offset = (first || schedule_ == Schedule::Early) ? 0 : steps / 4;
        segments_.push_back(FdlInput{.layout = layout,
                                     .steps = steps,
                                     .schedule_offset = offset,
                                     .lag = lag,
                                     .entries = entries,
                                     .fft = std::move(fft),
                                     .delay_line = {},
                                     .time = {},
                                     .spectrum = {}});
        if (!first) widest = std::max<std::uint64_t>(widest, layout.size);
    }
    // Everything processing writes, and then every level's spectra, live in one block: a load
    // takes few first touches for it (page_memory.hpp), and the audio thread none. The state
    // must start as zeros; the spectra are written whole by the transforms below.
    std::size_t per_level = 0;
    for (const FdlInput& segment : segments_) per_level += segment.layout.count * segment.fft.shape().floats;
    const auto carve_state = [&](StateCarver& carver) {
        for (FdlInput& segment : segments_) {
            const std::size_t floats = segment.fft.shape().floats;
            segment.delay_line = carver.take(segment.entries * floats);
            segment.time = carver.take(2 * std::size_t{segment.layout.size});
            segment.spectrum = carver.take(floats);
        }
        window_ = carver.take(2 * std::size_t{block_});
        // A window of 2S is transformed up to half a period after it ends.
        history_ = carver.take(widest == 0 ? 0 : next_power_of_two(3 * widest));
        for (EvalSlot& slot : slots_) {
            slot.tail = carver.take(block_);
            slot.segments.clear();
            for (std::size_t c = 0; c < segments_.size(); ++c) {
                const std::size_t size = c == 0 ? 0 : segments_[c].layout.size;
                const std::size_t floats = c == 0 ? 0 : segments_[c].fft.shape().floats;
                slot.segments.push_back(EvalSlotSegment{
                    .acc = carver.take(floats), .current = carver.take(size), .next = carver.take(size)});
            }
        }
        mix_old_ = carver.take(block_);
        mix_new_ = carver.take(block_);
    };
    StateCarver counting;
    carve_state(counting);
    AlignedBuffer<float> memory(counting.total + levels.size() * per_level);
    StateCarver carving{.base = memory.data()};
    carve_state(carving);
    float* const all_spectra = memory.data() + counting.total;
    memory_ = std::move(memory);

    // Filters: every level padded to the longest with zeros, the levels side by side, each
    // with transforms of its own that share the segments' tables.
    levels_.clear();
    levels_.resize(levels.size());
    parallel_for(levels.size(), [&](std::size_t index) {
        const std::span<const float> taps = levels[index];
        LevelFilter& filter = levels_[index];
        filter.head = AlignedBuffer<float>(head);
        std::copy_n(taps.begin(), std::min(head, taps.size()), filter.head.data());
        float* spectra = all_spectra + index * per_level;
        for (const FdlInput& segment : segments_) {
            const std::size_t size = segment.layout.size;
            RealFft fft(segment.fft, uninitialised);
            const std::size_t floats = fft.shape().floats;
            const std::size_t nyquist = fft.shape().nyquist();
            AlignedBuffer<float> time(2 * size, uninitialised);
            const float scale = 1.0f / static_cast<float>(2 * size);
            for (std::size_t p = 0; p < segment.layout.count; ++p) {
                const std::size_t start = segment.layout.offset + p * size;
                const std::size_t n = start < taps.size() ? std::min(size, taps.size() - start) : 0;
                for (std::size_t i = 0; i < n; ++i) time[i] = taps[start + i] * scale;
                std::fill(time.data() + n, time.data() + 2 * size, 0.0f);
                float* spectrum = spectra + p * floats;
                fft.forward(time.data(), spectrum);
                // The transform writes the Nyquist bin alone on its line; the rest of the line is padding.
                std::fill(spectrum + nyquist + 1, spectrum + floats, 0.0f);
            }
            filter.spectra.push_back(spectra);
            spectra += segment.layout.count * floats;
        }
    });

    current_ = levels_.empty() ? 0 : std::min(initial_level, levels_.size() - 1);
    active_ = 0;
    // Every buffer of the state above is new and zero: nothing to clear again.
    history_written_ = 0;
    fill_ = 0;
    blocks_done_ = 0;
    pristine_ = true;
    reset();
}

void BankConvolver::reset() {
    // Nothing heard since the last reset leaves nothing to clear (the first block after a load
    // or a bypass then costs no more than any other).
    if (!pristine_) clear_history();
    pristine_ = true;
    for (EvalSlot& slot : slots_) {
        slot.level = current_;
        slot.catching_up = false;
    }
    transition_ = Transition::Steady;
    counter_ = 0;
    pending_.reset();
}

void BankConvolver::clear_history() {
    window_.clear();
    history_.clear();
    history_written_ = 0;
    fill_ = 0;
    blocks_done_ = 0;
    for (FdlInput& segment : segments_) segment.delay_line.clear();
    for (EvalSlot& slot : slots_) {
        slot.tail.clear();
        for (EvalSlotSegment& s : slot.segments) {
            s.acc.clear();
            s.current.clear();
            s.next.clear();
        }
    }
}

void BankConvolver::set_level(std::size_t level) {
    if (level >= levels_.size()) return;
    switch (transition_) {
        case Transition::Steady:
            if (level != current_) start_priming(level);
            return;
        case Transition::Priming:
            if (level == current_) {
                transition_ = Transition::Steady;
                pending_.reset();
            } else if (level != slots_[1 - active_].level) {
                start_priming(level);
            }
            return;
        case Transition::Crossfading: pending_ = level; return;
    }
}

void BankConvolver::start_priming(std::size_t level) {
    EvalSlot& other = slots_[1 - active_];
    other.level = level;
    other.catching_up = true;
    transition_ = Transition::Priming;
    counter_ = block_;
}

float BankConvolver::process_sample(float x) {
    float y = 0.0f;
    process(&x, &y, 1);
    return y;
}

void BankConvolver::process(const float* in, float* out, std::size_t frames) {
    if (levels_.empty()) {
        if (in != out) std::memmove(out, in, frames * sizeof(float));
        return;
    }
    pristine_ = pristine_ && frames == 0;
    while (frames > 0) {
        // A run never crosses a block boundary or a change of the transition.
        std::size_t run = std::min<std::size_t>(frames, block_ - fill_);
        if (transition_ != Transition::Steady) run = std::min<std::size_t>(run, counter_);

        // The inputs go in first: each output includes its own input sample.
        std::memcpy(window_.data() + block_ + fill_, in, run * sizeof(float));
        if (history_.size() != 0) {
            ring_write(history_, history_written_, in, run);
            history_written_ += run;
        }

        if (transition_ == Transition::Crossfading) {
            slot_output(slots_[active_], run, mix_old_.data());
            slot_output(slots_[1 - active_], run, mix_new_.data());
            for (std::size_t i = 0; i < run; ++i) {
                const float w = 1.0f - static_cast<float>(counter_ - i) / static_cast<float>(kCrossfadeSamples);
                out[i] = w * mix_new_[i] + (1.0f - w) * mix_old_[i];
            }
        } else {
            slot_output(slots_[active_], run, out);
        }

        advance_transition(run);
        fill_ += static_cast<std::uint32_t>(run);
        in += run;
        out += run;
        frames -= run;
        if (fill_ == block_) {
            complete_block();
            fill_ = 0;
        }
    }
}

void BankConvolver::slot_output(const EvalSlot& slot, std::size_t frames, float* out) const {
    std::memcpy(out, slot.tail.data() + fill_, frames * sizeof(float));
    const LevelFilter& level = levels_[slot.level];
    kernels_->fir_accumulate(level.head.data(), level.head.size(), window_.data() + block_ + fill_, out, frames);
}

void BankConvolver::advance_transition(std::size_t frames) {
    if (transition_ == Transition::Steady) return;
    if (frames < counter_) {
        counter_ -= static_cast<std::uint32_t>(frames);
        return;
    }
    if (transition_ == Transition::Priming) {
        transition_ = Transition::Crossfading;
        counter_ = kCrossfadeSamples;
        return;
    }
    // The crossfade is complete: the primed slot is heard from now on.
    active_ = 1 - active_;
    current_ = slots_[active_].level;
    transition_ = Transition::Steady;
    counter_ = 0;
    if (pending_) {
        const std::size_t next = *pending_;
        pending_.reset();
        if (next != current_) start_priming(next);
    }
}

void BankConvolver::complete_block() {
    const std::uint64_t block = ++blocks_done_;  // the block about to start

    // Transform the newest input windows, once for both slots.
    for (std::size_t c = 0; c < segments_.size(); ++c) {
        FdlInput& segment = segments_[c];
        const std::size_t floats = segment.fft.shape().floats;
        if (c == 0) {
            const std::uint64_t entry = block % segment.entries;
            segment.fft.forward(window_.data(), segment.delay_line.data() + entry * floats);
            continue;
        }
        const std::uint64_t scheduled = block + segment.schedule_offset;
        if (scheduled % segment.steps != forward_step(segment)) continue;
        // The window of 2S inputs that ended at the start of this period, from the history ring.
        const std::size_t span = 2 * std::size_t{segment.layout.size};
        const std::uint64_t start = history_written_ - forward_step(segment) * block_ - span;
        ring_read(history_, start, segment.time.data(), span);
        const std::uint64_t entry = (scheduled / segment.steps) % segment.entries;
        segment.fft.forward(segment.time.data(), segment.delay_line.data() + entry * floats);
    }

    run_slot(slots_[active_]);
    if (transition_ != Transition::Steady) run_slot(slots_[1 - active_]);

    std::memcpy(window_.data(), window_.data() + block_, block_ * sizeof(float));
}

void BankConvolver::run_slot(EvalSlot& slot) {
    const std::uint64_t block = blocks_done_;
    const LevelFilter& level = levels_[slot.level];
    slot.tail.clear();
    for (std::size_t c = 0; c < segments_.size(); ++c) {
        FdlInput& segment = segments_[c];
        const std::uint64_t count = segment.layout.count;
        if (c == 0) {
            // In time: this block's output from the windows that end at or before its start.
            segment.spectrum.clear();
            accumulate(0, level, segment.spectrum.data(), static_cast<std::int64_t>(block), 0, count);
            inverse_into(segment, segment.spectrum.data(), slot.tail.data());
            continue;
        }

        // A period of S samples is computed over the S / B boundaries of the period before.
        // The partitions are shared out among the steps oldest input first, so that the one
        // reading the newest window (transformed at the middle step) comes last; the inverse
        // transform is the last step's, half a period after the forward one.
        EvalSlotSegment& out = slot.segments[c];
        const std::uint64_t scheduled = block + segment.schedule_offset;
        const std::uint64_t step = scheduled % segment.steps;
        const std::uint64_t period = scheduled / segment.steps;
        const auto newest = static_cast<std::int64_t>(period) - static_cast<std::int64_t>(segment.lag);
        // The partitions handled before step s are done(s) … count − 1.
        const auto done = [&](std::uint64_t s) { return count - s * count / segment.steps; };
        if (slot.catching_up) {
            // The period being heard, from the windows one period older, and the next period as
            // far as the active slot has got with it after this step, in one pass over the
            // windows: a switch costs this block one read of the level's filter, not two.
            segment.spectrum.clear();
            out.acc.clear();
            accumulate_catching_up(c, level, segment.spectrum.data(), out.acc.data(), newest, done(step + 1));
            inverse_into(segment, segment.spectrum.data(), out.current.data());
        } else {
            if (step == 0) {
                std::swap(out.current, out.next);
                out.acc.clear();
            }
            accumulate(c, level, out.acc.data(), newest, done(step + 1), done(step));
        }
        if (step + 1 == segment.steps) inverse_into(segment, out.acc.data(), out.next.data());

        const float* heard = out.current.data() + step * block_;
        for (std::size_t i = 0; i < block_; ++i) slot.tail[i] += heard[i];
    }
    slot.catching_up = false;
}

void BankConvolver::accumulate(std::size_t segment_index, const LevelFilter& level, float* acc,
                               std::int64_t newest_window, std::uint64_t first, std::uint64_t end) {
    FdlInput& segment = segments_[segment_index];
    const std::size_t floats = segment.fft.shape().floats;
    const auto entries = static_cast<std::int64_t>(segment.entries);
    const float* spectra = level.spectra[segment_index];
    std::array<const float*, kKernelBatch> x{};
    std::array<const float*, kKernelBatch> h{};
    while (first < end) {
        const std::size_t batch = std::min<std::uint64_t>(kKernelBatch, end - first);
        for (std::size_t i = 0; i < batch; ++i) {
            const std::int64_t window = newest_window - static_cast<std::int64_t>(first + i);
            const std::int64_t entry = ((window % entries) + entries) % entries;
            x[i] = segment.delay_line.data() + static_cast<std::size_t>(entry) * floats;
            h[i] = spectra + (first + i) * floats;
        }
        kernels_->multiply_accumulate(acc, x.data(), h.data(), batch, segment.fft.shape().chunks);
        first += batch;
    }
}

// Windows newest − u for u = 0 … count: the current period takes u ≥ 1 with partition u − 1, the
// next one u ≥ first_next (and below count) with partition u. Where both read a window, one
// kernel call serves them.
void BankConvolver::accumulate_catching_up(std::size_t segment_index, const LevelFilter& level, float* current,
                                           float* next, std::int64_t newest, std::uint64_t first_next) {
    FdlInput& segment = segments_[segment_index];
    const std::uint64_t count = segment.layout.count;
    const std::size_t floats = segment.fft.shape().floats;
    const auto entries = static_cast<std::int64_t>(segment.entries);
    const float* spectra = level.spectra[segment_index];
    const std::uint64_t shared_first = std::max<std::uint64_t>(1, first_next);
    if (first_next == 0) accumulate(segment_index, level, next, newest, 0, 1);
    accumulate(segment_index, level, current, newest - 1, 0, shared_first - 1);
    std::array<const float*, kKernelBatch> x{};
    std::array<const float*, kKernelBatch + 1> h{};
    for (std::uint64_t u = shared_first; u < count;) {
        const std::size_t batch = std::min<std::uint64_t>(kKernelBatch, count - u);
        for (std::size_t i = 0; i < batch; ++i) {
            const std::int64_t window = newest - static_cast<std::int64_t>(u + i);
            const std::int64_t entry = ((window % entries) + entries) % entries;
            x[i] = segment.delay_line.data() + static_cast<std::size_t>(entry) * floats;
            h[i] = spectra + (u + i - 1) * floats;
        }
        h[batch] = spectra + (u + batch - 1) * floats;
        kernels_->multiply_accumulate_pair(current, next, x.data(), h.data(), batch, segment.fft.shape().chunks);
        u += batch;
    }
    accumulate(segment_index, level, current, newest - 1, count - 1, count);
}

// The block boundary within a larger segment's period at which the window that ended at the
// period's start is transformed: the middle one, away from the inverse transform at the end.
std::uint64_t BankConvolver::forward_step(const FdlInput& segment) { return segment.steps / 2; }

// The second half of the inverse transform: the outputs that overlap-save keeps.
void BankConvolver::inverse_into(FdlInput& segment, const float* spectrum, float* out) {
    segment.fft.inverse(spectrum, segment.time.data());
    std::memcpy(out, segment.time.data() + segment.layout.size, segment.layout.size * sizeof(float));
}

}  // namespace sonmerith::engine
