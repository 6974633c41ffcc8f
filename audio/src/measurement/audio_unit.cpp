/*
 * Opens, configures and owns the platform units that measurement records and plays through.
 * Opening finds the device, switches it to the measurement rate, checks the requested channels,
 * then creates a unit, binds it and sets its stream format and channel map. The caller then
 * initializes the unit, installs a callback and starts it. A step that fails returns an error
 * naming it, and the owner's destructor disposes of a half-configured unit. An input callback
 * fetches its samples with `render_input`, while an output callback fills the buffers it is given.
 */
#include "sonmerith/audio/audio_unit.hpp"

#include "devices/device_error.hpp"
#include "devices/sample_rate.hpp"
#include "measurement/channel_map_check.hpp"
#include "sonmerith/audio/device_queries.hpp"
#include "sonmerith/core/channel_map.hpp"
#include "sonmerith/hal/hal.hpp"

#include <fmt/format.h>

#include <string>
#include <utility>

namespace sonmerith::audio {
namespace {

using Direction = AudioUnit::Direction;

std::expected<void, core::AudioError> checked(hal::Status status, std::string_view what) {
    if (status != hal::status::ok) return std::unexpected(dev_err(what, status));
    return {};
}

std::string_view direction_word(Direction direction) { return direction == Direction::input ? "input" : "output"; }

// The device by UID, switched to the measurement rate.
std::expected<hal::ObjectId, core::AudioError> device_at_measurement_rate(std::string_view uid) {
    auto device = require_device(uid);
    if (!device) return device;
    if (auto forced = force_device_sample_rate(*device, kMeasurementRate); !forced) {
        return std::unexpected(forced.error());
    }
    return device;
}

// An unreadable default compares as not equal, so the output is then opened as an ordinary device
// unit.
bool is_default_output(hal::ObjectId device) {
    const auto current = hal::read_value<hal::ObjectId>(hal::system_object, {hal::selector::default_output});
    return current && *current == device;
}

template <typename T>
hal::Status write_unit_value(hal::UnitId unit, const hal::PropertyAddress& address, const T& value) {
    // The size sent is that of T, so the caller must pass exactly the type the property expects;
    // hence the explicit `std::uint32_t{1}` for a switch.
    return hal::unit_write_property(unit, address, sizeof value, &value);
}

// Creates the platform unit and binds it to the device (recording only from the input side for
// an input unit); a failure after creation leaves the unit to the returned owner's disposal.
std::expected<AudioUnit, core::AudioError> create_unit(hal::UnitKind kind, Direction direction, hal::ObjectId device) {
    const std::string what = fmt::format("open {} unit", direction_word(direction));
    hal::UnitId id = hal::no_unit;
    if (auto created = checked(hal::unit_create(kind, id), what); !created) {
        return std::unexpected(created.error());
    }
    AudioUnit unit(id, direction);
    hal::Status status = hal::status::ok;
    if (direction == Direction::input) {
        // A device unit starts with output enabled and input disabled, so recording needs both
        // switches turned. The second write is skipped when the first fails, which keeps the first
        // failing status for the error.
        status = write_unit_value(id, {hal::unit_property::enable_io, hal::scope::input, hal::input_element},
                                  std::uint32_t{1});
        if (status == hal::status::ok) {
            status = write_unit_value(id, {hal::unit_property::enable_io, hal::scope::output, hal::output_element},
                                      std::uint32_t{0});
        }
    }
    // The device is bound after the directions are settled, so the unit takes it on with the right
    // side enabled.
    if (status == hal::status::ok) status = write_unit_value(id, {hal::unit_property::current_device}, device);
    if (auto r = checked(status, what); !r) return std::unexpected(r.error());
    return unit;
}

// `side` is the face of the unit turned to this program: the output scope of the input element
// when recording, the input scope of the output element when playing. The unit converts between
// this format and the device's own.
std::expected<void, core::AudioError> set_stream_format(const AudioUnit& unit, const hal::PropertyAddress& side,
                                                        std::uint32_t channels) {
    return checked(write_unit_value(unit.id(), side, hal::float_format(kMeasurementRate, channels, false)),
                   fmt::format("set {} stream format", direction_word(unit.direction())));
}

}  // namespace

AudioUnit::~AudioUnit() { dispose(); }

// The source is left with `no_unit`, so its destructor does not dispose of the unit that has moved
// here.
AudioUnit::AudioUnit(AudioUnit&& other) noexcept
    : id_(std::exchange(other.id_, hal::no_unit)), direction_(other.direction_), state_(std::move(other.state_)) {}

AudioUnit& AudioUnit::operator=(AudioUnit&& other) noexcept {
    // Without this test a self-assignment would dispose of the unit it is meant to keep. Otherwise
    // the unit already held is closed first, so assigning an empty AudioUnit is a way to close one
    // early.
    if (this != &other) {
        dispose();
        id_ = std::exchange(other.id_, hal::no_unit);
        direction_ = other.direction_;
        state_ = std::move(other.state_);
    }
    return *this;
}

std::expected<void, core::AudioError> AudioUnit::initialize() {
    return checked(hal::unit_initialize(id_), fmt::format("initialize {} unit", direction_word(direction_)));
}

// The direction picks the kind of callback: an input unit is told that frames are ready, an output
// unit is asked for them. `client` is passed as a bare pointer and must outlive the unit's last
// callback.
std::expected<void, core::AudioError> AudioUnit::install_callback(hal::RenderProc proc, void* client,
                                                                  std::string_view what) {
    const hal::Status status = direction_ == Direction::input ? hal::unit_set_input_callback(id_, proc, client)
                                                              : hal::unit_set_render_callback(id_, proc, client);
    return checked(status, what);
}

std::expected<void, core::AudioError> AudioUnit::start() {
    return checked(hal::unit_start(id_), fmt::format("start {} unit", direction_word(direction_)));
}

// The unit stays initialized and bound to its device, and the status is dropped; `dispose` does
// the full teardown.
void AudioUnit::stop() {
    if (id_ != hal::no_unit) hal::unit_stop(id_);
}

void AudioUnit::dispose() {
    if (id_ != hal::no_unit) {
        // Each step is attempted whatever the one before answered: a unit that refuses to stop
        // is still disposed of.
        hal::unit_stop(id_);
        hal::unit_uninitialize(id_);
        hal::unit_dispose(id_);
        // Clearing the id makes a second call harmless, as when the destructor follows an explicit
        // disposal.
        id_ = hal::no_unit;
    }
    // Released last, because a callback may use this state until the unit is gone.
    state_.reset();
}

// The returned samples lie in the unit's storage, so they must be copied out before the next
// render overwrites them. A successful render that leaves the data null gives an empty span.
std::expected<std::span<const float>, hal::Status> render_input(hal::UnitId unit, std::uint32_t& flags,
                                                                const hal::TimeStamp& time, std::uint32_t frames) {
    hal::AudioBuffer lent{1, 0, nullptr};  // null data: the unit points it at its own storage
    if (const hal::Status s = hal::unit_render(unit, flags, time, hal::input_element, frames, {&lent, 1});
        s != hal::status::ok) {
        return std::unexpected(s);
    }
    return std::span<const float>(lent.data, lent.data == nullptr ? 0 : lent.frames());
}

std::expected<AudioUnit, core::AudioError> open_input_unit(std::string_view device_uid, std::uint16_t channel) {
    const auto device = device_at_measurement_rate(device_uid);
    if (!device) return std::unexpected(device.error());
    const std::uint32_t count = channel_count(*device, hal::scope::input);
    // Tested before the range, so that a count that could not be read is not reported as a bad
    // channel number.
    if (count == 0) {
        return std::unexpected(
            core::AudioError::device(fmt::format("could not read input channel count for {}", device_uid)));
    }
    // Channels count from zero: a device with 2 inputs accepts 0 and 1 and refuses 2.
    if (channel >= count) {
        return std::unexpected(core::AudioError::device(
            fmt::format("input channel {} out of range (device has {} inputs)", channel, count)));
    }

    auto unit = create_unit(hal::UnitKind::device_output, Direction::input, *device);
    if (!unit) return unit;
    if (auto r =
            set_stream_format(*unit, {hal::unit_property::stream_format, hal::scope::output, hal::input_element}, 1);
        !r) {
        return std::unexpected(r.error());
    }
    // One entry for the one stream channel: its value is the device channel to take, so channel 3
    // gives {3} and the callback sees that input as mono.
    const std::int32_t map[] = {channel};
    if (auto r = set_channel_map(unit->id(), hal::input_element, map); !r) return std::unexpected(r.error());
    return unit;
}

std::expected<AudioUnit, core::AudioError> open_output_unit(std::string_view device_uid, std::uint16_t left,
                                                            std::uint16_t right) {
    const auto device = device_at_measurement_rate(device_uid);
    if (!device) return std::unexpected(device.error());
    const std::uint32_t count = channel_count(*device, hal::scope::output);
    if (count == 0) {
        return std::unexpected(
            core::AudioError::device(fmt::format("could not read output channel count for {}", device_uid)));
    }
    // The map is worked out before a unit exists, so a bad left or right channel fails without
    // creating one.
    const auto map = core::output_channel_map(count, left, right);
    if (!map) return std::unexpected(core::AudioError::device(map.error()));

    // Only the unit's kind depends on the default output; `create_unit` binds the requested device
    // explicitly either way.
    const hal::UnitKind kind =
        is_default_output(*device) ? hal::UnitKind::default_output : hal::UnitKind::device_output;
    auto unit = create_unit(kind, Direction::output, *device);
    if (!unit) return unit;
    if (auto r =
            set_stream_format(*unit, {hal::unit_property::stream_format, hal::scope::input, hal::output_element}, 2);
        !r) {
        return std::unexpected(r.error());
    }
    if (auto r = set_channel_map(unit->id(), hal::output_element, *map); !r) return std::unexpected(r.error());
    return unit;
}

}  // namespace sonmerith::audio
