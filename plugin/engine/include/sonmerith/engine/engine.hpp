#pragma once

// The correction engine behind the C interface of sonmerith_engine.h: two channels' filter
// banks, the loaded profile and the controls.
//
// Threads: the setters run on a control thread while process() runs on the audio thread. Each
// control is one relaxed atomic of 32 bits or one byte, read once at the start of a call, so a
// change takes effect from the next block. load_profile() and destruction must not overlap
// process(). Decibel controls are kept in hundredths of a dB (centi-dB).

#include "sonmerith/engine/aligned_buffer.hpp"
#include "sonmerith/engine/bank_convolver.hpp"
#include "sonmerith/engine/profile.hpp"

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace sonmerith::engine {

// Taps per channel a load may produce after resampling to the device rate. An extreme but
// valid rate pair could otherwise ask for billions of taps.
inline constexpr std::uint64_t kMaxDeviceTaps = 262144;

// Why a profile was not loaded into an engine: the path, the file, or the size of its filters
// at the device rate.
//
//   display(LoadError::unreadable(ProfileError::invalid("Bad magic bytes"))) → Bad magic bytes
class LoadError {
public:
    enum class Kind { PathNotText, Unreadable, TooManyTaps };

    static LoadError path_not_text() { return LoadError(Kind::PathNotText); }
    static LoadError unreadable(ProfileError error);
    static LoadError too_many_taps(std::uint64_t taps, std::uint32_t from, std::uint32_t to);

    Kind kind() const { return kind_; }
    // Unreadable: the reader's error.
    const std::optional<ProfileError>& profile_error() const { return profile_error_; }
    // TooManyTaps: taps per channel at the device rate, and the two rates.
    std::uint64_t taps() const { return taps_; }
    std::uint32_t from_rate() const { return from_; }
    std::uint32_t to_rate() const { return to_; }

    friend bool operator==(const LoadError&, const LoadError&) = default;

private:
    explicit LoadError(Kind kind) : kind_(kind) {}

    Kind kind_;
    std::optional<ProfileError> profile_error_;
    std::uint64_t taps_ = 0;
    std::uint32_t from_ = 0;
    std::uint32_t to_ = 0;
};

// "profile path is not valid UTF-8", the reader's display, or
// "{taps} taps per channel at {to} Hz (designed at {from} Hz) exceed the limit of 262144".
std::string display(const LoadError& error);

// The setters' conversions from dB to centi-dB, in 32-bit floating point.
std::int32_t gain_db_to_centi(float db);           // −100..+24 dB, truncated; NaN → 0
std::int32_t bypass_trim_db_to_centi(double db);   // −6..+3 dB, halves away from 0; NaN → 0
std::int32_t dim_amount_db_to_centi(double db);    // −60..0 dB, halves away from 0; NaN → −2000

class Engine {
public:
    explicit Engine(float sample_rate);
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Reads the profile (a UTF-8 path) and prepares both channels at the device rate. On any
    // failure the engine is left exactly as it was, and the error says why.
    std::expected<void, LoadError> load_profile(std::string_view path);

    // Corrects `frames` samples per channel in place; `left == right` is one channel.
    // Real-time safe.
    void process(float* left, float* right, std::uint32_t frames);

    void set_intensity(std::int32_t level);
    void set_bypass(bool on) { bypass_.store(on, std::memory_order_relaxed); }
    void set_mono(bool on) { mono_.store(on, std::memory_order_relaxed); }
    void set_dim(bool on) { dim_.store(on, std::memory_order_relaxed); }
    void set_mute(bool on) { mute_.store(on, std::memory_order_relaxed); }
    void set_gain_db(float db) { gain_centi_db_.store(gain_db_to_centi(db), std::memory_order_relaxed); }
    void set_bypass_trim_db(double db) { trim_centi_db_.store(bypass_trim_db_to_centi(db), std::memory_order_relaxed); }
    void set_dim_amount_db(double db) {
        dim_amount_centi_db_.store(dim_amount_db_to_centi(db), std::memory_order_relaxed);
    }
    double bypass_trim_max_db() const;

    // State, for the bridges' diagnostics and for tests.
    float sample_rate() const { return sample_rate_; }
    float ramp_step() const { return ramp_step_; }
    float ramp_gain() const { return ramp_gain_; }
    std::int32_t intensity() const { return intensity_.load(std::memory_order_relaxed); }
    std::int32_t applied_intensity() const { return applied_intensity_; }
    std::int32_t gain_centi_db() const { return gain_centi_db_.load(std::memory_order_relaxed); }
    std::int32_t trim_centi_db() const { return trim_centi_db_.load(std::memory_order_relaxed); }
    std::int32_t trim_max_centi_db() const { return trim_max_centi_db_.load(std::memory_order_relaxed); }
    std::int32_t dim_amount_centi_db() const { return dim_amount_centi_db_.load(std::memory_order_relaxed); }
    std::int32_t level_makeup_centi_db() const { return level_makeup_centi_db_; }
    // The loaded profile's metadata, labels and gains; its taps are not kept (the convolvers hold
    // the filters).
    const SonmerithProfile* profile() const { return profile_.get(); }
    const BankConvolver& left() const { return left_; }
    const BankConvolver& right() const { return right_; }

private:
    struct Gains;
    Gains gains(bool bypassed, bool level_matching) const;
    void switch_level(std::int32_t intensity);
    void process_corrected(float* left, float* right, std::uint32_t frames, bool mono, const Gains& g);
    void process_bypassed(float* left, float* right, std::uint32_t frames, bool mono, const Gains& g);
    const float* ramp_factors(std::uint32_t frames, float target);

    BankConvolver left_;
    BankConvolver right_;
    std::shared_ptr<const SonmerithProfile> profile_;
    float sample_rate_;
    float ramp_step_;

    // Controls, written by the control thread.
    std::atomic<std::int32_t> intensity_{0};
    std::atomic<std::int32_t> gain_centi_db_{0};
    std::atomic<std::int32_t> trim_centi_db_{0};
    std::atomic<std::int32_t> trim_max_centi_db_{0};
    std::atomic<std::int32_t> dim_amount_centi_db_{-2000};
    std::atomic<bool> bypass_{false};
    std::atomic<bool> mono_{false};
    std::atomic<bool> dim_{false};
    std::atomic<bool> mute_{false};

    // Processing state, owned by the audio thread.
    std::int32_t applied_intensity_ = 0;
    std::int32_t level_makeup_centi_db_ = 0;
    bool was_bypassed_ = true;
    float ramp_gain_ = 1.0f;

    // Scratch for one run of samples, allocated at creation.
    AlignedBuffer<float> scratch_left_;
    AlignedBuffer<float> scratch_right_;
    AlignedBuffer<float> ramp_;
};

}  // namespace sonmerith::engine

// The opaque record of the C interface is the engine itself.
struct SonmerithEngine : sonmerith::engine::Engine {
    using Engine::Engine;
};
