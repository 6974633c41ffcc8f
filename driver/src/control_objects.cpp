/*
 * Answers the host's reads and writes of volume, mute and data source values, with one object per
 * direction. A read goes from the concrete class to ControlObject and then to AudioObject, each
 * handling the selectors it knows. A write is checked for selector, exact size and value and ends
 * in ChangeState, whose result decides whether a notification goes into the PendingHostCalls. The
 * values themselves are globals of the plug-in state, one for input and one for output, reached
 * through ValueLocked.
 */
#include "control_objects.hpp"

#include "object_ids.hpp"
#include "plugin_state.hpp"
#include "selectors.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>

namespace sonmerith::driver {
namespace {

using PropertyRow = AudioObject::PropertyRow;

// The rows every control has, followed by the control's own.
template <std::size_t N>
constexpr std::array<PropertyRow, 6 + N> WithCommonRows(const std::array<PropertyRow, N>& own) {
    // The rows listed here must match the 6 in the array size and in the copy offset: a seventh
    // common row would be overwritten by the first of the control's own. kMuteRows, with one row
    // of its own, comes to 7.
    std::array<PropertyRow, 6 + N> rows{{{sel::BaseClass},
                                         {sel::Class},
                                         {sel::Owner},
                                         {sel::OwnedObjects},
                                         {sel::ControlScope},
                                         {sel::ControlElement}}};
    std::copy(own.begin(), own.end(), rows.begin() + 6);
    return rows;
}

// The rows marked true are the selectors VolumeControl::WriteProperty accepts; the two lists have
// to stay in step.
constexpr auto kVolumeRows = WithCommonRows(std::to_array<PropertyRow>({
    {sel::ScalarValue, true},
    {sel::DecibelValue, true},
    {sel::DecibelRange},
    {sel::ConvertScalarToDecibels},
    {sel::ConvertDecibelsToScalar},
}));
constexpr auto kMuteRows = WithCommonRows(std::to_array<PropertyRow>({{sel::BooleanValue, true}}));
constexpr auto kDataSourceRows = WithCommonRows(std::to_array<PropertyRow>({
    {sel::AvailableItems},
    {sel::CurrentItem, true},
    {sel::ItemName},
}));

// The formulas spell these bounds out as 96 and 102 (the span from -96 to 6), so a change here has
// to be made in GetDecibelValue, ScalarToDecibels and DecibelsToScalar as well.
constexpr float kMinimumDecibels = -96.0f;
constexpr float kMaximumDecibels = 6.0f;
constexpr splug_value_range kDecibelRange{kMinimumDecibels, kMaximumDecibels};
// SetCurrentItem checks an item only against kItemCount, which works because the items run from 0
// without a gap.
constexpr std::array<std::uint32_t, DataSourceControl::kItemCount> kItems{0, 1, 2, 3};

// A free function because the id is needed before the base is constructed; ForDirection reads
// direction_, which is not set at that point.
splug_object_id IdFor(ControlObject::Direction direction, splug_object_id input, splug_object_id output) {
    return direction == ControlObject::Direction::Input ? input : output;
}

}  // namespace

// ---- ControlObject -----------------------------------------------------------------------------

ControlObject::ControlObject(splug_object_id id, std::uint32_t base_class, std::uint32_t class_id, Direction direction)
    : AudioObject(id, base_class, class_id, kObjectID_Device), direction_(direction) {}

std::uint32_t ControlObject::GetScope() const {
    return direction_ == Direction::Input ? SPLUG_SCOPE_INPUT : SPLUG_SCOPE_OUTPUT;
}

splug_status ControlObject::ReadProperty(const splug_property_address& address, const Qualifier& qualifier,
                                         PropertySink& sink) const {
    switch (address.selector) {
        case sel::OwnedObjects: return sink.List(std::span<const splug_object_id>());
        case sel::ControlScope: return sink.Scalar(GetScope());
        case sel::ControlElement: return sink.Scalar(GetElement());
        default: return AudioObject::ReadProperty(address, qualifier, sink);
    }
}

// ---- VolumeControl -----------------------------------------------------------------------------

VolumeControl::VolumeControl(Direction direction)
    : ControlObject(IdFor(direction, kObjectID_Volume_Input_Master, kObjectID_Volume_Output_Master), cls::Level,
                    cls::Volume, direction) {}

std::span<const PropertyRow> VolumeControl::Rows() const { return kVolumeRows; }

// Hands out a reference without locking or reading. The access itself has to go through ReadState
// or ChangeState, or happen with the state mutex held.
float& VolumeControl::ValueLocked() const {
    return ForDirection(gVolume_Input_Master_Value, gVolume_Output_Master_Value);
}

float VolumeControl::GetScalarValue() const { return ReadState(ValueLocked()); }

float VolumeControl::GetDecibelValue() const {
    const float scalar = GetScalarValue();
    // SetScalarValue stores nothing outside 0 to 1, so the formula of ScalarToDecibels is used
    // here without the clamp.
    return scalar * scalar * 102.0f - 96.0f;
}

// A scalar of 0.5 gives 0.25 × 102 − 96 = −70.5 dB; 0 gives −96 and 1 gives 6. A scalar of 1.5 is
// treated as 1.
float VolumeControl::ScalarToDecibels(float scalar) {
    const float clamped = std::clamp(scalar, 0.0f, 1.0f);
    return clamped * clamped * 102.0f - 96.0f;
}

// The inverse: −70.5 dB gives 25.5 / 102 = 0.25, whose root is 0.5. The clamp also keeps the
// argument of the root from going negative.
float VolumeControl::DecibelsToScalar(float decibels) {
    const float clamped = std::clamp(decibels, kMinimumDecibels, kMaximumDecibels);
    return std::sqrt((clamped + 96.0f) / 102.0f);
}

splug_status VolumeControl::SetScalarValue(float scalar, PendingHostCalls& pending) {
    // std::clamp passes not-a-number through, so it has to be refused before the clamp.
    if (std::isnan(scalar)) return SPLUG_ERROR_ILLEGAL_OPERATION;
    if (ChangeState(ValueLocked(), std::clamp(scalar, 0.0f, 1.0f))) {
        // The decibel value is derived from the scalar, so a change to one is always a change to
        // the other.
        pending.Notify(GetID(), {sel::ScalarValue, sel::DecibelValue});
    }
    return SPLUG_OK;
}

splug_status VolumeControl::SetDecibelValue(float decibels, PendingHostCalls& pending) {
    if (std::isnan(decibels)) return SPLUG_ERROR_ILLEGAL_OPERATION;
    // Only the scalar is ever stored. A request for 20 dB is clamped to 6 dB and stored as 1.
    return SetScalarValue(DecibelsToScalar(decibels), pending);
}

splug_status VolumeControl::ReadProperty(const splug_property_address& address, const Qualifier& qualifier,
                                         PropertySink& sink) const {
    switch (address.selector) {
        case sel::ScalarValue: return sink.Scalar(GetScalarValue());
        case sel::DecibelValue: return sink.Scalar(GetDecibelValue());
        case sel::DecibelRange: return sink.Scalar(kDecibelRange);
        case sel::ConvertScalarToDecibels:
        case sel::ConvertDecibelsToScalar: {
            // Converted in place: the caller's value in the buffer becomes the answer.
            if (sink.sizing()) return sink.Scalar(0.0f);
            const auto given = sink.InPlace<float>();
            if (!given) return SPLUG_ERROR_BAD_PROPERTY_SIZE;
            return sink.Scalar(address.selector == sel::ConvertScalarToDecibels ? ScalarToDecibels(*given)
                                                                                : DecibelsToScalar(*given));
        }
        default: return ControlObject::ReadProperty(address, qualifier, sink);
    }
}

splug_status VolumeControl::WriteProperty(const splug_property_address& address, std::uint32_t size, const void* data,
                                          PendingHostCalls& pending) {
    // Decoded before the selector is looked at but tested only inside the cases, so an unknown
    // selector gets the unknown-property status whatever the size.
    const auto value = ExactValue<float>(size, data);
    switch (address.selector) {
        case sel::ScalarValue: return value ? SetScalarValue(*value, pending) : SPLUG_ERROR_BAD_PROPERTY_SIZE;
        case sel::DecibelValue: return value ? SetDecibelValue(*value, pending) : SPLUG_ERROR_BAD_PROPERTY_SIZE;
        default: return SPLUG_ERROR_UNKNOWN_PROPERTY;
    }
}

// ---- MuteControl -------------------------------------------------------------------------------

MuteControl::MuteControl(Direction direction)
    : ControlObject(IdFor(direction, kObjectID_Mute_Input_Master, kObjectID_Mute_Output_Master), cls::Boolean,
                    cls::Mute, direction) {}

std::span<const PropertyRow> MuteControl::Rows() const { return kMuteRows; }

bool& MuteControl::ValueLocked() const { return ForDirection(gMute_Input_Master_Value, gMute_Output_Master_Value); }

bool MuteControl::GetValue() const { return ReadState(ValueLocked()); }

void MuteControl::SetValue(bool muted, PendingHostCalls& pending) {
    if (ChangeState(ValueLocked(), muted)) pending.Notify(GetID(), {sel::BooleanValue});
}

splug_status MuteControl::ReadProperty(const splug_property_address& address, const Qualifier& qualifier,
                                       PropertySink& sink) const {
    if (address.selector == sel::BooleanValue) {
        // The flag goes out as a 32-bit 0 or 1, the same width that WriteProperty takes.
        return sink.Scalar(std::uint32_t{GetValue() ? 1U : 0U});
    }
    return ControlObject::ReadProperty(address, qualifier, sink);
}

splug_status MuteControl::WriteProperty(const splug_property_address& address, std::uint32_t size, const void* data,
                                        PendingHostCalls& pending) {
    if (address.selector != sel::BooleanValue) return SPLUG_ERROR_UNKNOWN_PROPERTY;
    const auto muted = ExactValue<std::uint32_t>(size, data);
    if (!muted) return SPLUG_ERROR_BAD_PROPERTY_SIZE;
    // Any non-zero number mutes: a written 2 is stored as true and reads back as 1.
    SetValue(*muted != 0, pending);
    return SPLUG_OK;
}

// ---- DataSourceControl -------------------------------------------------------------------------

DataSourceControl::DataSourceControl(Direction direction)
    : ControlObject(IdFor(direction, kObjectID_DataSource_Input_Master, kObjectID_DataSource_Output_Master),
                    cls::Selector, cls::DataSource, direction) {}

std::span<const PropertyRow> DataSourceControl::Rows() const { return kDataSourceRows; }

std::uint32_t& DataSourceControl::ValueLocked() const {
    return ForDirection(gDataSource_Input_Master_Value, gDataSource_Output_Master_Value);
}

std::span<const std::uint32_t> DataSourceControl::GetAvailableItems() const { return kItems; }

std::uint32_t DataSourceControl::GetCurrentItem() const { return ReadState(ValueLocked()); }

splug_value_ref DataSourceControl::CopyItemName(std::uint32_t item) {
    char name[48];
    // The longest result is 17 characters of text, 11 of a negative int and the terminator, 29
    // bytes of the 48.
    std::snprintf(name, sizeof name, "Data Source Item %d", static_cast<int>(item));
    return splug_string_create(name);
}

splug_status DataSourceControl::SetCurrentItem(std::uint32_t item, PendingHostCalls& pending) {
    // The item is unsigned, so this one test covers the whole range; 4 is the first value refused.
    if (item >= kItemCount) return SPLUG_ERROR_ILLEGAL_OPERATION;
    if (ChangeState(ValueLocked(), item)) pending.Notify(GetID(), {sel::CurrentItem});
    return SPLUG_OK;
}

splug_status DataSourceControl::ReadProperty(const splug_property_address& address, const Qualifier& qualifier,
                                             PropertySink& sink) const {
    switch (address.selector) {
        case sel::AvailableItems: return sink.List(GetAvailableItems());
        case sel::CurrentItem: return sink.Scalar(GetCurrentItem());
        case sel::ItemName: {
            // The size is answered before the qualifier is looked at, so it can be asked for
            // without naming an item.
            if (sink.sizing()) return sink.Scalar(splug_value_ref{});
            const auto item = qualifier.As<std::uint32_t>();
            // The qualifier carries the item number and the buffer receives the string. The room
            // is checked before the string is made, so a refused call creates no reference.
            if (!item || sink.capacity() < sizeof(splug_value_ref)) {
                return SPLUG_ERROR_BAD_PROPERTY_SIZE;
            }
            if (*item >= kItemCount) return SPLUG_ERROR_ILLEGAL_OPERATION;
            return sink.NewReference([&] { return CopyItemName(*item); });
        }
        default: return ControlObject::ReadProperty(address, qualifier, sink);
    }
}

splug_status DataSourceControl::WriteProperty(const splug_property_address& address, std::uint32_t size,
                                              const void* data, PendingHostCalls& pending) {
    if (address.selector != sel::CurrentItem) return SPLUG_ERROR_UNKNOWN_PROPERTY;
    const auto item = ExactValue<std::uint32_t>(size, data);
    if (!item) return SPLUG_ERROR_BAD_PROPERTY_SIZE;
    return SetCurrentItem(*item, pending);
}

}  // namespace sonmerith::driver
