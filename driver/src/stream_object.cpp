/*
 * Serves one stream, whose direction is fixed at construction and selects its object ID, active
 * flag and terminal type. The format is not stored here: it is rebuilt on each read from the
 * device's nominal rate, so both streams always agree on it. Writing a format therefore becomes a
 * rate change of the device, passed on once the layout has been checked. State is reached through
 * ReadState and ChangeState, which each hold the state mutex for a single access.
 */
#include "stream_object.hpp"

#include "device_object.hpp"
#include "object_ids.hpp"
#include "plugin_state.hpp"
#include "selectors.hpp"
#include "supported_formats.hpp"

#include <array>
#include <mutex>

namespace sonmerith::driver {
namespace {

constexpr auto kStreamRows = std::to_array<AudioObject::PropertyRow>({
    {sel::BaseClass},
    {sel::Class},
    {sel::Owner},
    {sel::OwnedObjects},
    {sel::IsActive, true},
    {sel::Direction},
    {sel::TerminalType},
    {sel::StartingChannel},
    {sel::Latency},
    {sel::VirtualFormat, true},
    {sel::PhysicalFormat, true},
    {sel::AvailableVirtualFormats},
    {sel::AvailablePhysicalFormats},
});

}  // namespace

StreamObject::StreamObject(Direction direction)
    : AudioObject(direction == Direction::Input ? kObjectID_Stream_Input : kObjectID_Stream_Output, cls::Object,
                  cls::Stream, kObjectID_Device),
      direction_(direction) {}

std::span<const AudioObject::PropertyRow> StreamObject::Rows() const { return kStreamRows; }

// Only picks the variable and does not read it, so it takes no lock itself. Its callers pass the
// reference to ReadState or ChangeState, which lock a non-recursive mutex; neither may be called
// with that mutex already held.
bool& StreamObject::ActiveFlagLocked() const {
    return direction_ == Direction::Input ? gStream_Input_IsActive : gStream_Output_IsActive;
}

bool StreamObject::IsActive() const { return ReadState(ActiveFlagLocked()); }

std::uint32_t StreamObject::GetTerminalType() const {
    return direction_ == Direction::Input ? kTerminalMicrophone : kTerminalSpeaker;
}

// The rate is copied out under the mutex and the format is built after it is released.
splug_stream_format StreamObject::GetFormat() const { return StreamFormat(ReadState(gDevice_SampleRate)); }

void StreamObject::SetActive(bool active, PendingHostCalls& pending) {
    // ChangeState has released the mutex before the notification is queued. Setting a stream
    // active twice queues one notification at most.
    if (ChangeState(ActiveFlagLocked(), active)) pending.Notify(GetID(), {sel::IsActive});
}

splug_status StreamObject::SetFormatAsync(const splug_stream_format& format, PendingHostCalls& pending) {
    // The layout comes first, so a format wrong in both layout and rate gets this error and not
    // the one for the rate.
    if (!HasStreamLayout(format)) return SPLUG_ERROR_UNSUPPORTED_FORMAT;
    return DeviceObject::SetNominalSampleRateAsync(format.sample_rate, pending);
}

splug_status StreamObject::ReadProperty(const splug_property_address& address, const Qualifier& qualifier,
                                        PropertySink& sink) const {
    switch (address.selector) {
        // An empty list is a successful answer of size 0.
        case sel::OwnedObjects: return sink.List(std::span<const splug_object_id>());
        // The bool is widened to 32 bits, the size WriteProperty also demands.
        case sel::IsActive: return sink.Scalar(std::uint32_t{IsActive() ? 1U : 0U});
        case sel::Direction: return sink.Scalar(GetDirection());
        case sel::TerminalType: return sink.Scalar(GetTerminalType());
        case sel::StartingChannel: return sink.Scalar(std::uint32_t{1});
        case sel::Latency: return sink.Scalar(std::uint32_t{0});
        case sel::VirtualFormat:
        case sel::PhysicalFormat: return sink.Scalar(GetFormat());
        case sel::AvailableVirtualFormats:
        case sel::AvailablePhysicalFormats:
            return sink.List(std::span<const splug_ranged_stream_format>(kAvailableFormats));
        default: return AudioObject::ReadProperty(address, qualifier, sink);
    }
}

splug_status StreamObject::WriteProperty(const splug_property_address& address, std::uint32_t size, const void* data,
                                         PendingHostCalls& pending) {
    switch (address.selector) {
        case sel::IsActive: {
            const auto active = ExactValue<std::uint32_t>(size, data);
            if (!active) return SPLUG_ERROR_BAD_PROPERTY_SIZE;
            // Any non-zero number activates the stream: 2 works like 1.
            SetActive(*active != 0, pending);
            return SPLUG_OK;
        }
        case sel::VirtualFormat:
        case sel::PhysicalFormat: {
            const auto format = ExactValue<splug_stream_format>(size, data);
            if (!format) return SPLUG_ERROR_BAD_PROPERTY_SIZE;
            return SetFormatAsync(*format, pending);
        }
        // The cases above are exactly the rows marked true in kStreamRows; a new writable row
        // needs a case here as well.
        default: return SPLUG_ERROR_UNKNOWN_PROPERTY;
    }
}

}  // namespace sonmerith::driver
