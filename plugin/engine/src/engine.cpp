/*
 * Loads a profile's filters into one convolver per channel and then corrects audio in place.
 * Settings are kept as atomics, with decibel values in hundredths, and process reads them once per
 * call, so a change takes effect at the next call. It picks the bypassed or the corrected path,
 * reselects the filter level if the intensity has changed, turns the settings into linear gains
 * and runs that path's loop. Both paths share ramp_gain_, which carries over between calls, so a
 * mute or dim fade continues across a bypass switch. A load or a return from bypass sets
 * applied_intensity_ to -1 to force that reselection.
 */
#include "sonmerith/engine/engine.hpp"

#include "sonmerith/core/env.hpp"
#include "sonmerith/core/numbers.hpp"
#include "sonmerith/engine/float_mode.hpp"
#include "sonmerith/engine/resample_ir.hpp"

#include "parallel_for.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>

namespace sonmerith::engine {
namespace {

constexpr std::uint32_t kBlockSize = 256;
constexpr std::uint32_t kRun = 256;  // samples per pass through the scratch buffers
constexpr float kRampMilliseconds = 20.0f;
constexpr float kSilenceDb = -60.0f;
constexpr float kSilenceFloorGain = 0.001f;  // −60 dB, where a gain is floored rather than muted

// Amplitude ratio, not power: -20 dB gives 0.1 and 0 dB gives 1.
float db_to_gain(float db) { return std::pow(10.0f, db / 20.0f); }

float centi_to_db(std::int32_t centi) { return static_cast<float>(centi) * 0.01f; }

}  // namespace

// NaN has to be caught first because std::clamp would pass it through; it becomes 0 dB, which is
// no change. Infinities end at the clamp's bounds. For example, -12.5 dB is stored as -1250.
std::int32_t gain_db_to_centi(float db) {
    if (std::isnan(db)) return 0;
    return core::saturate_cast<std::int32_t>(std::clamp(db, -100.0f, 24.0f) * 100.0f);
}

std::int32_t bypass_trim_db_to_centi(double db) {
    if (std::isnan(db)) return 0;
    const float narrow = std::clamp(static_cast<float>(db), -6.0f, 3.0f);
    return core::round_half_away<std::int32_t>(narrow * 100.0f);
}

// NaN falls back to -20 dB, a gain of 0.1, rather than to 0 dB, which would make dim do nothing.
std::int32_t dim_amount_db_to_centi(double db) {
    if (std::isnan(db)) return -2000;
    const float narrow = std::clamp(static_cast<float>(db), -60.0f, 0.0f);
    return core::round_half_away<std::int32_t>(narrow * 100.0f);
}

// Linear factors for one process call. All start at 1, so a factor that the current path does not
// set changes nothing.
struct Engine::Gains {
    float output = 1.0f;  // output gain, never above 0 dB
    float pre = 1.0f;     // headroom before the filter
    float makeup = 1.0f;  // the level's makeup after it
    float bypass = 1.0f;  // level-matched bypass
    float target = 1.0f;  // where the mute/dim ramp is heading
};

// The scratch and ramp buffers hold exactly kRun samples. The processing loops depend on this and
// cut longer blocks into runs of at most that size.
Engine::Engine(float sample_rate)
    : left_(kBlockSize, best_kernels(), BankConvolver::Schedule::Early),
      right_(kBlockSize, best_kernels(), BankConvolver::Schedule::Late),
      sample_rate_(sample_rate),
      scratch_left_(kRun),
      scratch_right_(kRun),
      ramp_(kRun) {
    // At 48000 Hz the ramp is 960 samples long, so each sample moves the gain by 1/960 and a full
    // mute takes 20 ms. A dim covers a shorter distance at the same slope and finishes sooner.
    const float ramp_samples = kRampMilliseconds * sample_rate / 1000.0f;
    // Below 50 Hz, or for a rate that is not a number, a change is instant.
    ramp_step_ = (std::isfinite(ramp_samples) && ramp_samples >= 1.0f) ? 1.0f / ramp_samples : 1.0f;
}

void Engine::set_intensity(std::int32_t level) {
    // Clamping to 0..10 also keeps -1 free as the marker for "no level applied yet" in
    // applied_intensity_.
    intensity_.store(std::clamp<std::int32_t>(level, 0, 10), std::memory_order_relaxed);
}

double Engine::bypass_trim_max_db() const {
    return static_cast<double>(trim_max_centi_db_.load(std::memory_order_relaxed)) * 0.01;
}

// profile_error_ is filled in for this kind, and display dereferences it for this kind alone.
LoadError LoadError::unreadable(ProfileError error) {
    LoadError load(Kind::Unreadable);
    load.profile_error_ = std::move(error);
    return load;
}

LoadError LoadError::too_many_taps(std::uint64_t taps, std::uint32_t from, std::uint32_t to) {
    LoadError load(Kind::TooManyTaps);
    load.taps_ = taps;
    load.from_ = from;
    load.to_ = to;
    return load;
}

std::string display(const LoadError& error) {
    switch (error.kind()) {
        case LoadError::Kind::PathNotText: return "profile path is not valid UTF-8";
        case LoadError::Kind::Unreadable: return display(*error.profile_error());
        case LoadError::Kind::TooManyTaps: break;
    }
    return fmt::format("{} taps per channel at {} Hz (designed at {} Hz) exceed the limit of {}", error.taps(),
                       error.to_rate(), error.from_rate(), kMaxDeviceTaps);
}

std::expected<void, LoadError> Engine::load_profile(std::string_view path) {
    if (!core::is_valid_utf8(path)) return std::unexpected(LoadError::path_not_text());
    auto loaded = load_sonmerith_in_place(std::filesystem::path(std::string(path)));
    if (!loaded) return std::unexpected(LoadError::unreadable(std::move(loaded.error())));

    const std::int32_t intensity = intensity_.load(std::memory_order_relaxed);
    // Levels count from 1 and filters from 0, so intensity 7 starts at filter 6. Intensity 0 would
    // give -1 and is clamped to the first filter.
    const auto initial = static_cast<std::size_t>(std::clamp<std::int32_t>(intensity - 1, 0, 9));
    const auto rate = core::saturate_cast<std::uint32_t>(sample_rate_);
    const SonmerithMetadata& meta = loaded->profile.metadata;
    // Refused before anything of the size is allocated.
    if (const auto taps = resampled_length(meta.num_taps, meta.sample_rate, rate); taps > kMaxDeviceTaps) {
        return std::unexpected(LoadError::too_many_taps(taps, meta.sample_rate, rate));
    }

    // Nothing below can fail: the engine changes only from here on. At the profile's own rate
    // the convolvers read its taps where they were deciphered; at another rate every filter is
    // resampled, side by side, and the file is let go at once. Either way the engine keeps the
    // filters only as the convolvers hold them.
    const std::size_t count = loaded->left.size();
    // These copy the lists of spans, not the samples. Until they are repointed below, they still
    // view the loaded file.
    std::vector<std::span<const float>> lefts = loaded->left;
    std::vector<std::span<const float>> rights = loaded->right;
    AlignedBuffer<float> resampled;  // every filter at the device rate, one after another
    const IrResampler resampler(meta.sample_rate, rate, meta.num_taps);
    if (!resampler.keeps_taps()) {
        const auto length = static_cast<std::size_t>(resampled_length(meta.num_taps, meta.sample_rate, rate));
        resampled = AlignedBuffer<float>(2 * count * length, uninitialised);
        // Left filters come first, then the right ones: with 10 levels, slices 0 to 9 are left and
        // 10 to 19 are right. Each task writes only its own slice, so the parallel loop needs no
        // lock.
        const auto filter = [&](std::size_t i) { return std::span<float>(resampled.data() + i * length, length); };
        parallel_for(2 * count, [&](std::size_t i) {
            resampler(i < count ? loaded->left[i] : loaded->right[i - count], filter(i));
        });
        // The resampler has read every source by now. The old spans in lefts and rights must not
        // be read until the loop has replaced them.
        loaded->file = {};
        for (std::size_t k = 0; k < count; ++k) {
            lefts[k] = filter(k);
            rights[k] = filter(count + k);
        }
    }
    left_.load_bank(std::span<const std::span<const float>>(lefts), initial);
    right_.load_bank(std::span<const std::span<const float>>(rights), initial);
    // The spans passed to load_bank point into the file or into resampled, so neither may be
    // released before both banks are loaded.
    loaded->file = {};
    resampled = {};

    // meta refers into loaded->profile, so it has to be read before the move below. With 6 dB of
    // headroom and -1.5 dB... of range beyond 3 the gap is held at 3; a gap of 1.5 dB is stored as
    // 150 and reported by bypass_trim_max_db as 1.5.
    const float headroom_gap = std::clamp(meta.base_headroom_db - meta.bypass_attenuation_db, 0.0f, 3.0f);
    trim_max_centi_db_.store(core::round_half_away<std::int32_t>(headroom_gap * 100.0f), std::memory_order_relaxed);
    profile_ = std::make_shared<const SonmerithProfile>(std::move(loaded->profile));
    applied_intensity_ = -1;  // the next block moves both channels to the present intensity
    return {};
}

// Intensity 0 keeps the current filter and makeup and is only recorded, so later blocks do not
// come back here until the intensity changes.
void Engine::switch_level(std::int32_t intensity) {
    if (intensity >= 1 && intensity <= 10 && profile_ != nullptr && !profile_->levels.empty()) {
        // A profile with fewer than ten levels uses its last one for the higher intensities: with
        // 5 levels, intensity 8 selects index 4.
        const std::size_t index =
            std::min<std::size_t>(static_cast<std::size_t>(intensity - 1), profile_->levels.size() - 1);
        left_.set_level(index);
        right_.set_level(index);
        level_makeup_centi_db_ = core::saturate_cast<std::int32_t>(profile_->levels[index].makeup_gain_db * 100.0f);
    }
    applied_intensity_ = intensity;
}

Engine::Gains Engine::gains(bool bypassed, bool level_matching) const {
    Gains g;
    // Stored gains can reach +24 dB, but anything above 0 dB is cut back to unity here. At -60 dB
    // or below the output becomes true silence.
    const float output_db = std::min(centi_to_db(gain_centi_db_.load(std::memory_order_relaxed)), 0.0f);
    g.output = output_db <= kSilenceDb ? 0.0f : db_to_gain(output_db);

    // Mute takes precedence over dim. When neither is set, the target stays 1 and the ramp returns
    // to full level.
    if (mute_.load(std::memory_order_relaxed)) {
        g.target = 0.0f;
    } else if (dim_.load(std::memory_order_relaxed)) {
        const float dim_db =
            std::clamp(centi_to_db(dim_amount_centi_db_.load(std::memory_order_relaxed)), -60.0f, 0.0f);
        // Even the deepest dim stops at 0.001, so only mute brings the target to zero.
        g.target = dim_db <= kSilenceDb ? kSilenceFloorGain : db_to_gain(dim_db);
    }

    const float headroom = profile_ != nullptr ? profile_->metadata.base_headroom_db : 0.0f;
    const float attenuation = profile_ != nullptr ? profile_->metadata.bypass_attenuation_db : 0.0f;
    if (!bypassed) {
        g.pre = headroom >= 60.0f ? kSilenceFloorGain : db_to_gain(-headroom);
        const float makeup_db = centi_to_db(level_makeup_centi_db_);
        g.makeup = makeup_db <= kSilenceDb ? kSilenceFloorGain : db_to_gain(makeup_db);
    } else if (level_matching) {
        // The dry signal is lowered to where the corrected one sits, then moved by the trim,
        // which may not lift it above the level the filters' headroom leaves.
        const float trim = centi_to_db(trim_centi_db_.load(std::memory_order_relaxed));
        const float ceiling = std::clamp(headroom - attenuation, 0.0f, 3.0f);
        // With headroom 6 and attenuation 4 the base is -2 dB and the ceiling 2 dB, so a trim of 3
        // counts as 2 and the result is 0 dB.
        const float bypass_db = attenuation - headroom + std::min(std::clamp(trim, -6.0f, 3.0f), ceiling);
        g.bypass = bypass_db <= kSilenceDb ? kSilenceFloorGain : db_to_gain(bypass_db);
    }
    return g;
}

// The ramp factor of each of the next `frames` samples: the ramp's value before that sample's
// step toward the target.
const float* Engine::ramp_factors(std::uint32_t frames, float target) {
    float gain = ramp_gain_;
    for (std::uint32_t i = 0; i < frames; ++i) {
        ramp_[i] = gain;
        const float distance = target - gain;
        if (std::fabs(distance) > ramp_step_) {
            gain += distance > 0.0f ? ramp_step_ : -ramp_step_;
        } else {
            // Landing exactly on the target, instead of stepping past it, lets the callers detect
            // a finished ramp with a plain equality test.
            gain = target;
        }
    }
    ramp_gain_ = gain;
    return ramp_.data();
}

void Engine::process(float* left, float* right, std::uint32_t frames) {
    if (left == nullptr || right == nullptr || frames == 0) return;
    const FlushDenormalsScope flush;

    const std::int32_t intensity = intensity_.load(std::memory_order_relaxed);
    const bool bypass = bypass_.load(std::memory_order_relaxed);
    const bool one_channel = left == right;
    // When both pointers name one buffer there is nothing to average, and the paths treat it as a
    // single channel.
    const bool mono = !one_channel && mono_.load(std::memory_order_relaxed);

    const bool bypassed = bypass || profile_ == nullptr || intensity == 0;
    // Without a profile there is no corrected level to match, so the dry signal gets only the
    // output gain and the ramp.
    const bool level_matching = profile_ != nullptr && (bypass || intensity == 0);
    if (!bypassed && was_bypassed_) {
        // Leaving bypass starts the filters from silence, without a tail of what they heard
        // before the bypass.
        left_.reset();
        right_.reset();
        applied_intensity_ = -1;
    }
    was_bypassed_ = bypassed;
    // This must come before gains, which reads the makeup value that switch_level stores.
    if (intensity != applied_intensity_) switch_level(intensity);

    const Gains g = gains(bypassed, level_matching);
    if (bypassed) {
        process_bypassed(left, right, frames, mono, g);
    } else {
        process_corrected(left, right, frames, mono, g);
    }
}

void Engine::process_corrected(float* left, float* right, std::uint32_t frames, bool mono, const Gains& g) {
    const bool one_channel = left == right;
    const bool unity = g.target == 1.0f && ramp_gain_ == 1.0f;
    // A settled dim or mute is folded into the constant gain. Only a ramp still moving at the
    // start of the call needs per-sample factors.
    const bool steady = !unity && g.target == ramp_gain_;
    const float gain = g.output * g.makeup * (steady ? g.target : 1.0f);
    float* in_left = scratch_left_.data();
    float* in_right = scratch_right_.data();
    for (std::uint32_t done = 0; done < frames;) {
        // A block of 600 frames is handled as 256, 256 and 88, with the ramp continuing from one
        // run to the next.
        const std::uint32_t n = std::min(frames - done, kRun);
        float* l = left + done;
        float* r = right + done;
        const float* ramp = (unity || steady) ? nullptr : ramp_factors(n, g.target);
        if (one_channel) {
            for (std::uint32_t i = 0; i < n; ++i) in_left[i] = l[i] * g.pre;
            // A shared buffer goes through the left convolver alone; running the right one too
            // would filter the same samples twice.
            left_.process(in_left, in_left, n);
        } else {
            for (std::uint32_t i = 0; i < n; ++i) {
                float a = l[i];
                float b = r[i];
                // Both channels get the average, so 0.8 and 0.4 become 0.6 on each side before
                // filtering.
                if (mono) a = b = (a + b) * 0.5f;
                in_left[i] = a * g.pre;
                in_right[i] = b * g.pre;
            }
            left_.process(in_left, in_left, n);
            right_.process(in_right, in_right, n);
        }
        if (ramp == nullptr) {
            for (std::uint32_t i = 0; i < n; ++i) l[i] = in_left[i] * gain;
            if (!one_channel) {
                for (std::uint32_t i = 0; i < n; ++i) r[i] = in_right[i] * gain;
            }
        } else {
            for (std::uint32_t i = 0; i < n; ++i) l[i] = in_left[i] * gain * ramp[i];
            if (!one_channel) {
                for (std::uint32_t i = 0; i < n; ++i) r[i] = in_right[i] * gain * ramp[i];
            }
        }
        done += n;
    }
}

void Engine::process_bypassed(float* left, float* right, std::uint32_t frames, bool mono, const Gains& g) {
    const bool one_channel = left == right;
    const bool unity = g.target == 1.0f && ramp_gain_ == 1.0f;
    const bool steady = !unity && g.target == ramp_gain_;
    const float gain = g.output * g.bypass * (steady ? g.target : 1.0f);
    for (std::uint32_t done = 0; done < frames;) {
        const std::uint32_t n = std::min(frames - done, kRun);
        float* l = left + done;
        float* r = right + done;
        const float* ramp = (unity || steady) ? nullptr : ramp_factors(n, g.target);
        for (std::uint32_t i = 0; i < n; ++i) {
            const float factor = ramp == nullptr ? gain : gain * ramp[i];
            // With a shared buffer, l and r are the same sample, and scaling both would apply the
            // factor twice.
            if (one_channel) {
                l[i] *= factor;
            } else if (mono) {
                l[i] = r[i] = (l[i] + r[i]) * 0.5f * factor;
            } else {
                l[i] *= factor;
                r[i] *= factor;
            }
        }
        done += n;
    }
}

}  // namespace sonmerith::engine
