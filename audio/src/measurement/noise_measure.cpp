/*
 * Records an input channel for a given time with nothing playing and reduces the recording to one
 * noise level. noise_frames sets how many samples are kept and noise_wait how long the caller is
 * blocked; measure_pre_sweep_noise runs the unit in an inner block so that the callback has ended
 * before the samples are read.
 */
#include "sonmerith/audio/noise_measure.hpp"

#include "measurement/capture_recording.hpp"
#include "sonmerith/audio/audio_unit.hpp"
#include "sonmerith/core/noise_level.hpp"
#include "sonmerith/core/numbers.hpp"
#include "sonmerith/hal/hal.hpp"

#include <algorithm>
#include <cmath>

namespace sonmerith::audio {
namespace {

constexpr float kLongestKeptSeconds = 60.0f;
constexpr float kSettleSeconds = 0.2f;

}  // namespace

std::uint64_t noise_frames(float seconds) {
    // NaN would pass through clamp unchanged, so it is turned into 0 first. At 48000 Hz, 0.5 s
    // gives 24000 frames.
    const float kept = std::isnan(seconds) ? 0.0f : std::clamp(seconds, 0.0f, kLongestKeptSeconds);
    return core::saturate_cast<std::uint64_t>(std::ceil(static_cast<double>(kept) * kMeasurementRate));
}

std::chrono::nanoseconds noise_wait(float seconds) {
    // The extra 0.2 s lets an input that starts late still fill the recording: 0.5 s waits 0.7 s.
    // The 60 s limit does not apply here, so 90 s keeps 60 s of samples but waits 90.2 s.
    const float recorded = (std::isnan(seconds) ? 0.0f : std::max(seconds, 0.0f)) + kSettleSeconds;
    return std::chrono::nanoseconds(core::saturate_cast<std::int64_t>(static_cast<double>(recorded) * 1e9));
}

std::expected<core::NoiseResult, core::AudioError> measure_pre_sweep_noise(std::string_view input_uid,
                                                                           std::uint16_t input_channel, float seconds) {
    // Declared outside the block because it must outlive the unit.
    auto recorder = std::make_shared<detail::RecordingInput>(noise_frames(seconds));
    {
        auto unit = open_input_unit(input_uid, input_channel);
        if (!unit) return std::unexpected(unit.error());
        unit->keep_alive(recorder);
        recorder->unit = unit->id();
        if (auto r = unit->initialize(); !r) return std::unexpected(r.error());
        if (auto r = unit->install_callback(detail::RecordingInput::proc, recorder.get(), "set noise callback"); !r) {
            return std::unexpected(r.error());
        }
        if (auto r = unit->start(); !r) return std::unexpected(r.error());
        hal::sleep_for(noise_wait(seconds));
    }  // stopped and disposed of before the recording is read
    const std::vector<float> samples = recorder->recording.copy();
    return core::NoiseResult{core::pre_sweep_noise_db(samples)};
}

}  // namespace sonmerith::audio
