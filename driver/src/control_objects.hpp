#pragma once

// The device's controls: a volume, a mute and a data source for each direction (objects 5 to 7
// for input, 9 to 11 for output). Their values are stored and reported only; the audio path
// never applies them.

#include "audio_object.hpp"

#include <array>
#include <cstdint>
#include <span>

namespace sonmerith::driver {

// What every control answers: owner, no owned objects, its scope and element.
class ControlObject : public AudioObject {
public:
    enum class Direction { Input, Output };

    // 'cscp' (real-time safe).
    std::uint32_t GetScope() const;
    // 'celm' (real-time safe).
    std::uint32_t GetElement() const { return SPLUG_ELEMENT_MAIN; }

protected:
    ControlObject(splug_object_id id, std::uint32_t base_class, std::uint32_t class_id, Direction direction);
    // The input's or the output's copy of a value, by the control's direction.
    template <typename T>
    T& ForDirection(T& input, T& output) const {
        return direction_ == Direction::Input ? input : output;
    }

    splug_status ReadProperty(const splug_property_address& address, const Qualifier& qualifier,
                              PropertySink& sink) const override;

private:
    const Direction direction_;
};

// Objects 5 and 9: a volume with a scalar 0..1 and its decibel form scalar² × 102 − 96.
class VolumeControl final : public ControlObject {
public:
    explicit VolumeControl(Direction direction);

    // 'lcsv' (not real-time safe: state mutex).
    float GetScalarValue() const;
    // 'lcdv' (not real-time safe: state mutex).
    float GetDecibelValue() const;
    // 'lcsd', 'lcds': the conversions, clamping to the ranges (real-time safe).
    static float ScalarToDecibels(float scalar);
    static float DecibelsToScalar(float decibels);

    // 'lcsv', 'lcdv': 'nope' for not-a-number; the stored scalar changes and both values are
    // notified only when the scalar differs (not real-time safe).
    splug_status SetScalarValue(float scalar, PendingHostCalls& pending);
    splug_status SetDecibelValue(float decibels, PendingHostCalls& pending);

protected:
    std::span<const PropertyRow> Rows() const override;
    splug_status ReadProperty(const splug_property_address& address, const Qualifier& qualifier,
                              PropertySink& sink) const override;
    splug_status WriteProperty(const splug_property_address& address, std::uint32_t size, const void* data,
                               PendingHostCalls& pending) override;

private:
    float& ValueLocked() const;
};

// Objects 6 and 10.
class MuteControl final : public ControlObject {
public:
    explicit MuteControl(Direction direction);

    // 'bcvl' (not real-time safe: state mutex).
    bool GetValue() const;
    // 'bcvl': stored and notified when it changes (not real-time safe).
    void SetValue(bool muted, PendingHostCalls& pending);

protected:
    std::span<const PropertyRow> Rows() const override;
    splug_status ReadProperty(const splug_property_address& address, const Qualifier& qualifier,
                              PropertySink& sink) const override;
    splug_status WriteProperty(const splug_property_address& address, std::uint32_t size, const void* data,
                               PendingHostCalls& pending) override;

private:
    bool& ValueLocked() const;
};

// Objects 7 and 11: a selector of four items, 0 to 3.
class DataSourceControl final : public ControlObject {
public:
    static constexpr std::uint32_t kItemCount = 4;

    explicit DataSourceControl(Direction direction);

    // 'scai' (real-time safe).
    std::span<const std::uint32_t> GetAvailableItems() const;
    // 'scci' (not real-time safe: state mutex).
    std::uint32_t GetCurrentItem() const;
    // 'scin': a new string "Data Source Item <item>" (not real-time safe: allocates).
    static splug_value_ref CopyItemName(std::uint32_t item);

    // 'scci': 'nope' for an item above 3; stored and notified when it changes (not real-time
    // safe).
    splug_status SetCurrentItem(std::uint32_t item, PendingHostCalls& pending);

protected:
    std::span<const PropertyRow> Rows() const override;
    splug_status ReadProperty(const splug_property_address& address, const Qualifier& qualifier,
                              PropertySink& sink) const override;
    splug_status WriteProperty(const splug_property_address& address, std::uint32_t size, const void* data,
                               PendingHostCalls& pending) override;

private:
    std::uint32_t& ValueLocked() const;
};

}  // namespace sonmerith::driver
