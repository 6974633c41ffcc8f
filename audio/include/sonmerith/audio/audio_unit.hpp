#pragma once

// Output units for the measurement paths: one unit per direction, opened on a device named by
// UID, always at 48000 Hz with 32-bit float non-interleaved samples, and routed to the chosen
// device channels by a channel map that is read back and verified.
//
// Opening a unit switches its device's nominal rate to 48000 Hz, and nothing switches it
// back. A unit comes back configured but not initialised; the caller initialises it, installs
// its callback and starts it:
//
//   auto unit = open_input_unit("mic", 0);
//   if (!unit) return std::unexpected(unit.error());
//   unit->keep_alive(state);                  // what the callback reads
//   if (auto r = unit->initialize(); !r) return std::unexpected(r.error());
//   if (auto r = unit->install_callback(proc, state.get(), "set mic meter callback"); !r) ...
//   if (auto r = unit->start(); !r) ...
//
// Destroying the AudioUnit stops, uninitialises and disposes of the platform unit, and only
// then releases what keep_alive() holds, so a callback never outlives its state.

#include "sonmerith/core/audio_error.hpp"
#include "sonmerith/hal/callbacks.hpp"
#include "sonmerith/hal/types.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string_view>

namespace sonmerith::audio {

// The one rate every measurement path runs at.
inline constexpr std::uint32_t kMeasurementRate = 48000;

class AudioUnit {
public:
    enum class Direction { input, output };

    AudioUnit() = default;
    AudioUnit(hal::UnitId id, Direction direction) : id_(id), direction_(direction) {}
    ~AudioUnit();
    AudioUnit(AudioUnit&& other) noexcept;
    AudioUnit& operator=(AudioUnit&& other) noexcept;
    AudioUnit(const AudioUnit&) = delete;
    AudioUnit& operator=(const AudioUnit&) = delete;

    hal::UnitId id() const { return id_; }
    Direction direction() const { return direction_; }

    // "initialize input unit" / "initialize output unit" on failure.
    std::expected<void, core::AudioError> initialize();
    // The input callback of an input unit, the render callback of an output unit; `what` names
    // the step in the error ("set mic meter callback", ...).
    std::expected<void, core::AudioError> install_callback(hal::RenderProc proc, void* client, std::string_view what);
    // "start input unit" / "start output unit" on failure.
    std::expected<void, core::AudioError> start();
    // No more callbacks once this returns; a unit that refuses to stop is left to disposal.
    void stop();

    // Keeps `state` alive until the platform unit has been disposed.
    void keep_alive(std::shared_ptr<void> state) { state_ = std::move(state); }

private:
    void dispose();

    hal::UnitId id_ = hal::no_unit;
    Direction direction_ = Direction::input;
    std::shared_ptr<void> state_;
};

// A unit recording device input channel `channel` (0-based) into one mono stream. Errors:
// those of require_device and force_device_sample_rate unchanged;
// "could not read input channel count for {uid}";
// "input channel {channel} out of range (device has {count} inputs)"; "open input unit: …";
// "set input stream format: …"; those of set_channel_map.
std::expected<AudioUnit, core::AudioError> open_input_unit(std::string_view device_uid, std::uint16_t channel);

// A unit playing a stereo stream with its left channel on device channel `left` and its right
// channel on `right`. On the device that is the default output at the moment it is the
// platform's default-output unit. Errors: those of require_device and
// force_device_sample_rate unchanged; "could not read output channel count for {uid}"; the
// channel map's range texts; "open output unit: …"; "set output stream format: …"; those of
// set_channel_map.
std::expected<AudioUnit, core::AudioError> open_output_unit(std::string_view device_uid, std::uint16_t left,
                                                            std::uint16_t right);

// From inside an input unit's callback: the delivered frames of its mono stream, in storage
// the unit lends until the callback returns (nothing is allocated). The platform's status when
// the unit cannot render them.
std::expected<std::span<const float>, hal::Status> render_input(hal::UnitId unit, std::uint32_t& flags,
                                                                const hal::TimeStamp& time, std::uint32_t frames);

}  // namespace sonmerith::audio
