/*
 * Keeps process-wide counters that the audio callbacks bump without locking, prints them at
 * intervals from a detached thread, and writes captured samples out as WAV files. A single
 * generation number ties the printing together: starts and switch-offs change it under the printer
 * mutex, and a printer compares it with the value it was started under. The callbacks read that
 * number without the mutex, so a slow sink never holds them up. Both lines of a printing pass are
 * built from one copied snapshot, so they agree on the counter values they share.
 */
#include "drift/drift_diagnostics.hpp"

#include "sonmerith/files/replace_file.hpp"

#include "sonmerith/core/env.hpp"
#include "sonmerith/core/numbers.hpp"
#include "sonmerith/core/wav.hpp"

#include <fmt/format.h>

#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <thread>

namespace sonmerith::audio::drift {
namespace {

// Enough for the counters: each is a separate number for display and no other data is published
// through them. The price is that a snapshot may mix values of two neighbouring blocks.
constexpr auto relaxed = std::memory_order_relaxed;
constexpr double kCaptureSeconds = 6.0;

// Diagnostics are on while the generation is odd. Switching off moves to the next even
// generation and wakes the printers; a printer runs only while the generation it was started
// in lasts, so an old printer never outlives its bridge into the next one.
constinit std::atomic<std::uint64_t> generation{0};

// The mutex covers changes of the generation as well as a whole printing pass; the condition
// variable lets a switch-off cut a printer's wait short.
struct PrinterWake {
    std::mutex mutex;
    std::condition_variable changed;
};

// Built on first use, whether a start or a switch-off comes first; C++ makes the initialisation of
// a local static thread-safe.
PrinterWake& printer_wake() {
    static PrinterWake wake;
    return wake;
}

// Compares for equality instead of testing for odd: after 1 (on), 2 (off), 3 (on again) a printer
// of generation 1 must still end, although diagnostics are on.
bool still_on(std::uint64_t mine) { return generation.load(std::memory_order_acquire) == mine; }

// The live counters; DriftCounters is their plain copy.
struct LiveCounters {
    // The last_ fields are overwritten by each counted block; the others only grow, so a rate over
    // time needs the difference between two snapshots.
    std::atomic<std::uint64_t> output_callbacks{0};
    std::atomic<std::uint64_t> last_frames{0};
    std::atomic<std::uint64_t> last_raw_fill{0};
    std::atomic<std::uint64_t> last_filtered_fill{0};
    std::atomic<std::int64_t> last_ratio_ppm{0};
    std::atomic<std::uint64_t> underruns{0};
    std::atomic<std::uint64_t> prerolls{0};
    std::atomic<std::uint64_t> input_callbacks{0};
    std::atomic<std::uint64_t> input_frames{0};
    std::atomic<std::uint64_t> nonzero_input{0};
    std::atomic<std::uint64_t> last_trailing_zeros{0};
    std::atomic<std::uint64_t> interior_zeros{0};
};

constinit LiveCounters DRIFT_COUNTERS{};

}  // namespace

DriftCounters drift_counters() noexcept {
    const LiveCounters& c = DRIFT_COUNTERS;
    DriftCounters values;
    values.output_callbacks = c.output_callbacks.load(relaxed);
    values.last_frames = c.last_frames.load(relaxed);
    values.last_raw_fill = c.last_raw_fill.load(relaxed);
    values.last_filtered_fill = c.last_filtered_fill.load(relaxed);
    values.last_ratio_ppm = c.last_ratio_ppm.load(relaxed);
    values.underruns = c.underruns.load(relaxed);
    values.prerolls = c.prerolls.load(relaxed);
    values.input_callbacks = c.input_callbacks.load(relaxed);
    values.input_frames = c.input_frames.load(relaxed);
    values.nonzero_input = c.nonzero_input.load(relaxed);
    values.last_trailing_zeros = c.last_trailing_zeros.load(relaxed);
    values.interior_zeros = c.interior_zeros.load(relaxed);
    return values;
}

void count_output_block(std::uint64_t frames, std::uint64_t raw_fill, std::uint64_t filtered_fill,
                        std::int64_t ratio_ppm) noexcept {
    auto& c = DRIFT_COUNTERS;
    c.output_callbacks.fetch_add(1, relaxed);
    c.last_frames.store(frames, relaxed);
    c.last_raw_fill.store(raw_fill, relaxed);
    c.last_filtered_fill.store(filtered_fill, relaxed);
    c.last_ratio_ppm.store(ratio_ppm, relaxed);
}

void count_preroll() noexcept { DRIFT_COUNTERS.prerolls.fetch_add(1, relaxed); }

void count_underrun() noexcept { DRIFT_COUNTERS.underruns.fetch_add(1, relaxed); }

void count_input_block(std::uint64_t frames, std::uint64_t nonzero, std::uint64_t trailing_zeros,
                       std::uint64_t interior_zeros) noexcept {
    auto& c = DRIFT_COUNTERS;
    c.input_callbacks.fetch_add(1, relaxed);
    c.input_frames.fetch_add(frames, relaxed);
    c.nonzero_input.fetch_add(nonzero, relaxed);
    c.last_trailing_zeros.store(trailing_zeros, relaxed);
    c.interior_zeros.fetch_add(interior_zeros, relaxed);
}

// A relaxed read is enough because no data is handed over through it. A callback may notice a
// switch a little late and count a block more or less.
bool drift_diagnostics_on() noexcept { return (generation.load(relaxed) & 1u) != 0; }

// The counters come from the caller's copy, but the ring is asked while the line is formatted, so
// its two numbers can be slightly newer than the rest.
std::string diag_output_line(const DriftCounters& c, const core::DriftRing& ring) {
    return fmt::format(
        "[diag] cb={} frames={} raw_fill={} fill_lp={} ratio={}ppm underruns={} prerolls={} ring(over={},under={})",
        c.output_callbacks, c.last_frames, c.last_raw_fill, c.last_filtered_fill, c.last_ratio_ppm, c.underruns,
        c.prerolls, ring.overflows(), ring.underflows());
}

std::string diag_input_line(const DriftCounters& c) {
    const std::uint64_t frames = c.input_frames;
    const std::uint64_t nonzero = c.nonzero_input;
    // The ratio below divides all input frames by output callbacks times 512: 100 callbacks and
    // 48640 input frames give 48640 / 51200 = 0.950. `last_frames` serves only as the sign that an
    // output block has been counted; it does not enter the division.
    const std::uint64_t out_callbacks = c.output_callbacks;
    // A share of everything since the program began, not of the last period: 768 nonzero out of
    // 1024 frames give 75.0. Without input yet it is 0 instead of a division by zero.
    const double share = frames == 0 ? 0.0 : 100.0 * static_cast<double>(nonzero) / static_cast<double>(frames);
    // Measured against 512-frame output blocks, the size the line was made for.
    const double ratio =
        c.last_frames == 0 ? 0.0 : static_cast<double>(frames) / (static_cast<double>(out_callbacks) * 512.0);
    return fmt::format(
        "[diag/in] in_cb={} in_frames={} nonzero={} ({:.1f}% real) last_trailing_z={} interior_z={}  "
        "(out_cb={} => in/out frames ratio {:.3f})",
        c.input_callbacks, frames, nonzero, share, c.last_trailing_zeros, c.interior_zeros, out_callbacks, ratio);
}

std::expected<void, core::AudioError> diag_spawn_printer(std::shared_ptr<core::DriftRing> ring, LineSink log,
                                                         std::chrono::milliseconds period) {
    std::uint64_t mine = 0;
    {
        std::lock_guard lock(printer_wake().mutex);
        // Reading and storing under one lock makes concurrent starts agree: from 4 the first moves
        // to 5 and the second finds 5 and keeps it. Each still gets its own printer, and one
        // switch-off ends both.
        mine = generation.load(relaxed);
        if ((mine & 1u) == 0) ++mine;  // switch on; an already running generation is joined
        generation.store(mine, std::memory_order_release);
    }
    try {
        // The thread owns its ring reference and its sink because nobody joins it and it can
        // outlast the caller. It starts after the generation is stored, otherwise its first check
        // could find diagnostics still off and end it.
        std::thread([ring = std::move(ring), log = std::move(log), period, mine] {
            auto& wake = printer_wake();
            // A pass prints under the lock, so that switching off waits for a pass under way and
            // no line reaches the sink afterwards.
            std::unique_lock lock(wake.mutex);
            for (;;) {
                // The lock is given up while waiting, which is when a switch-off can get in. The
                // predicate keeps a spurious wake-up from printing early, and since the wait comes
                // first, the first lines appear one full period after the start.
                wake.changed.wait_for(lock, period, [&] { return !still_on(mine); });
                if (!still_on(mine)) return;
                // An exception leaving the thread's function would terminate the program, so a
                // throwing sink or formatter costs only the rest of this pass.
                try {
                    const DriftCounters now = drift_counters();
                    // The sink runs with the wake mutex held, so it must not call
                    // diag_spawn_printer or diag_switch_off: both lock the same non-recursive
                    // mutex.
                    log(diag_output_line(now, *ring));
                    log(diag_input_line(now));
                } catch (...) {
                    // Diagnostics that cannot be written are skipped.
                }
            }
        }).detach();
    } catch (const std::exception& e) {
        // Without its printer the bridge would keep counters nobody reads; the start fails
        // instead, and the caller drops what it built.
        diag_switch_off();
        return std::unexpected(
            core::AudioError::device(fmt::format("failed to start the drift diagnostics printer: {}", e.what())));
    }
    return {};
}

void diag_switch_off() noexcept {
    auto& wake = printer_wake();
    {
        std::lock_guard lock(wake.mutex);
        const std::uint64_t now = generation.load(relaxed);
        // Moves 5 to 6 but leaves 6 alone, so a repeated switch-off cannot turn diagnostics on
        // again. Done under the mutex, the change cannot fall between a printer's check and its
        // sleep, where the notification would be missed.
        if ((now & 1u) != 0) generation.store(now + 1, std::memory_order_release);
    }
    // Several printers may share the generation that just ended, so all are woken; the lock is
    // already released and they need not block on it.
    wake.changed.notify_all();
}

// Only the presence of a variable counts, not its text, so setting one to 0 also asks for that
// diagnostic.
DriftDiagnosticsChoice DriftDiagnosticsChoice::from_env() {
    return {core::env_text("SONMERITH_DRIFT_DEBUG").has_value(), core::env_text("SONMERITH_DRIFT_CAPTURE").has_value(),
            core::env_text("SONMERITH_DRIFT_TESTTONE").has_value()};
}

// At 48000 Hz this is 288000 samples, at 44100 Hz 264600.
std::size_t capture_samples_for(double rate_hz) { return core::saturate_cast<std::size_t>(kCaptureSeconds * rate_hz); }

std::filesystem::path capture_directory() { return core::env_text("HOME").value_or("."); }

void write_capture(std::span<const float> samples, double rate_hz, const std::filesystem::path& dir,
                   std::string_view file_name, const LineSink& log) {
    // Returning before the path is touched also leaves a capture from an earlier run in place.
    if (samples.empty()) return;
    // Held in a variable because `contents` below is only a view of these bytes, which must live
    // until the file has been replaced.
    const auto bytes = core::write_wav_f32_mono(samples, core::saturate_cast<std::uint32_t>(rate_hz));
    const auto path = dir / file_name;
    // Replaced whole and never written through a link standing at the capture's fixed name.
    const std::string_view contents(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (!files::replace_file(path, files::temporary_name_for(path.filename()), contents,
                             files::ReplaceOptions{.link = files::ReplaceOptions::Link::Replace})) {
        return;
    }
    log(fmt::format("[sonmerith drift] wrote {}/{} ({} smp)", dir.string(), file_name, samples.size()));
}

}  // namespace sonmerith::audio::drift
