#pragma once

// Diagnostics of the drift bridge, all off unless asked for when a bridge starts:
//
//   SONMERITH_DRIFT_DEBUG     counters kept by both callbacks and a printer thread that writes
//                             two lines ("[diag] …", "[diag/in] …") every second; the output
//                             callback's first call also prints the buffers it was handed
//   SONMERITH_DRIFT_CAPTURE   the first 6 s of the left input and the left output, written as
//                             mono WAV files into HOME when the bridge goes
//   SONMERITH_DRIFT_TESTTONE  the output callback plays a tone instead of the corrected signal
//
// The counters are process-wide and never reset: a later bridge continues them. Writers are
// the callbacks (relaxed atomic adds and stores, only while diagnostics are on); the reader is
// the printer.

#include "sonmerith/audio/line_sink.hpp"
#include "sonmerith/core/audio_error.hpp"
#include "sonmerith/core/drift_ring.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace sonmerith::audio::drift {

// The counters as plain values. The live ones are atomics private to drift_diagnostics.cpp:
// the callbacks write them through the count_… functions, everyone else reads a copy.
struct DriftCounters {
    // Output callback.
    std::uint64_t output_callbacks = 0;
    std::uint64_t last_frames = 0;
    std::uint64_t last_raw_fill = 0;
    std::uint64_t last_filtered_fill = 0;
    std::int64_t last_ratio_ppm = 0;
    std::uint64_t underruns = 0;
    std::uint64_t prerolls = 0;
    // Input callback.
    std::uint64_t input_callbacks = 0;
    std::uint64_t input_frames = 0;
    std::uint64_t nonzero_input = 0;
    std::uint64_t last_trailing_zeros = 0;
    std::uint64_t interior_zeros = 0;
};

// The process-wide counters now (each read on its own, relaxed).
DriftCounters drift_counters() noexcept;

// For the callbacks, only while drift_diagnostics_on(): relaxed atomic adds and stores, never
// waiting.
void count_output_block(std::uint64_t frames, std::uint64_t raw_fill, std::uint64_t filtered_fill,
                        std::int64_t ratio_ppm) noexcept;
void count_preroll() noexcept;
void count_underrun() noexcept;
void count_input_block(std::uint64_t frames, std::uint64_t nonzero, std::uint64_t trailing_zeros,
                       std::uint64_t interior_zeros) noexcept;

// True while the counters are kept (and a printer runs).
bool drift_diagnostics_on() noexcept;

// The two printer lines for the counters as they are now and the ring's own counters.
std::string diag_output_line(const DriftCounters& counters, const core::DriftRing& ring);
std::string diag_input_line(const DriftCounters& counters);

// Switches diagnostics on and starts a detached printer thread that holds the ring. While
// diagnostics stay on it waits `period` and prints both lines to `log`. It ends at its next
// wake-up after diagnostics go off, without printing again. When the thread cannot be
// started, diagnostics go off again and the device error "failed to start the drift
// diagnostics printer: {reason}" says why; nothing throws.
std::expected<void, core::AudioError> diag_spawn_printer(std::shared_ptr<core::DriftRing> ring,
                                                         LineSink log = standard_error_lines(),
                                                         std::chrono::milliseconds period = std::chrono::seconds(1));
// Switches diagnostics off; a running printer ends.
void diag_switch_off() noexcept;

// Which diagnostics a bridge starting now asks for (environment variables set to text).
struct DriftDiagnosticsChoice {
    bool debug = false;
    bool capture = false;
    bool test_tone = false;

    static DriftDiagnosticsChoice from_env();
};

// Samples of 6 s at `rate_hz`, for the capture buffers.
std::size_t capture_samples_for(double rate_hz);

// Writes `samples` as a mono 32-bit float WAV file "{dir}/{file_name}" at the rate (truncated
// to whole Hz), replacing an older file (or a link) whole, and prints "[sonmerith drift] wrote
// {dir}/{file_name} ({n} smp)". Nothing is written for an empty capture; a failure to write is
// silent.
void write_capture(std::span<const float> samples, double rate_hz, const std::filesystem::path& dir,
                   std::string_view file_name, const LineSink& log);

// The directory captures go to: HOME, or "." when HOME is unset or not text.
std::filesystem::path capture_directory();

}  // namespace sonmerith::audio::drift
