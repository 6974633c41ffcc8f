#pragma once

// The two device callbacks of the drift bridge and the states they own.
//
//   virtual device ──input_ioproc──▶ DriftRing ──output_ioproc──▶ resamplers ─▶ engine ─▶ the
//                                                 (servo ratio)                chosen output pair
//
// `input_ioproc` runs on the virtual output device and copies the mix the applications play
// into the ring. `output_ioproc` runs on the real output device: it keeps the ring's fill near
// 4096 frames by resampling at the ratio the servo derives from the fill, runs the correction
// engine in place and writes left and right into the two chosen channels, leaving every other
// channel silent.
//
// Both are real-time code: after the states are built they never allocate, lock, wait or touch
// the file system. The single exception is one diagnostic line on the output callback's very
// first call while the drift diagnostics are on, formatted on the stack and handed to the
// state's line sink. The two callbacks
// meet only in the ring (one producer, one consumer). The output callback counts its calls and
// loads the engine pointer once per call; the hot swap relies on both to know when an old
// engine can no longer be in use.

#include "sonmerith/audio/line_sink.hpp"
#include "sonmerith/core/drift_ring.hpp"
#include "sonmerith/core/drift_servo.hpp"
#include "sonmerith/core/frac_resampler.hpp"
#include "sonmerith/hal/callbacks.hpp"
#include "sonmerith_engine.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace sonmerith::audio::drift {

// The largest device block either callback handles; the rest of a longer buffer stays silent.
inline constexpr std::size_t kMaxBlockFrames = 8192;
// Frames the output callback takes from the ring per refill pass.
inline constexpr std::size_t kPopFrames = 2048;
// Refill passes per output block at most.
inline constexpr int kMaxRefillPasses = 64;
// The ring fill the servo steers to (about 85 ms at 48 kHz), and the runaway limit above it.
inline constexpr std::uint64_t kTargetFill = 4096;
inline constexpr std::uint64_t kRunawayFill = 4 * kTargetFill;
// 2^17 = 131,072 frames per channel.
inline constexpr unsigned kRingOrder = 17;
// The test tone's phase step: 440 Hz at 48 kHz (its pitch follows the device rate).
inline constexpr double kToneStep = 0.05759586531581288;
inline constexpr double kTonePhaseOff = -1.0;

// State of the virtual-device callback.
struct ProducerState {
    // `capture_samples` > 0 records the left input from the start (diagnostics).
    explicit ProducerState(std::shared_ptr<core::DriftRing> ring, std::size_t capture_samples = 0);

    std::shared_ptr<core::DriftRing> ring;
    std::array<float, kMaxBlockFrames> left_scratch{};
    std::array<float, kMaxBlockFrames> right_scratch{};
    std::vector<float> input_capture;  // zeroed at start; empty when capture is off
    std::size_t input_capture_position = 0;
};

// What the output callback is told at start.
struct ConsumerSetup {
    std::uint16_t left_channel = 0;  // 0-based output channels of the real device
    std::uint16_t right_channel = 1;
    bool test_tone = false;
    std::size_t capture_samples = 0;  // > 0 records the left output from the start
    // Receives the callback's one diagnostic line (first call only, with diagnostics on).
    LineSink log = standard_error_lines();
};

// State of the output callback. The control side touches it only while the callbacks are
// stopped, except for the engine pointer and the callback count, which are atomics.
struct ConsumerState {
    ConsumerState(std::shared_ptr<core::DriftRing> ring, SonmerithEngine* engine, ConsumerSetup setup);

    core::FracResampler left_resampler;
    core::FracResampler right_resampler;
    std::array<float, kMaxBlockFrames> left_output{};
    std::array<float, kMaxBlockFrames> right_output{};
    std::array<float, kPopFrames> left_pop{};
    std::array<float, kPopFrames> right_pop{};
    std::vector<float> output_capture;  // zeroed at start; empty when capture is off
    std::size_t output_capture_position = 0;
    core::DriftServo servo;
    std::shared_ptr<core::DriftRing> ring;
    // Null when the bridge runs without a profile ("drift-only"). Loaded once per call.
    std::atomic<SonmerithEngine*> engine;
    // Incremented first thing in every output callback.
    std::atomic<std::uint64_t> callback_count{0};
    std::uint64_t target_fill = kTargetFill;
    std::uint16_t left_channel;
    std::uint16_t right_channel;
    double tone_phase;  // kTonePhaseOff when the tone is off
    bool priming = true;
    std::atomic<bool> diagnostic_line_printed{false};
    LineSink log;
};

// Servo back to its starting state and both resamplers emptied. Output callback, or a control
// thread while the callbacks are stopped.
void reset_drift_tracking(ConsumerState& state) noexcept;

// The device callbacks; `client` is the ProducerState or ConsumerState. Both answer 0.
hal::Status input_ioproc(hal::ObjectId device, const hal::TimeStamp& now, hal::ConstBufferList input,
                         const hal::TimeStamp& input_time, hal::BufferList output, const hal::TimeStamp& output_time,
                         void* client) noexcept;
hal::Status output_ioproc(hal::ObjectId device, const hal::TimeStamp& now, hal::ConstBufferList input,
                          const hal::TimeStamp& input_time, hal::BufferList output, const hal::TimeStamp& output_time,
                          void* client) noexcept;

}  // namespace sonmerith::audio::drift
