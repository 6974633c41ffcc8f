/*
 * Answers the device's property reads from fixed tables and the shared plug-in state, and carries
 * out rate changes in two steps. A write of the nominal rate ends in SetNominalSampleRateAsync,
 * which only queues a request; PerformSampleRateChange later stores the rate and recomputes the
 * host ticks per frame that the clock reads. gDevice_SampleRate is used under the state mutex,
 * while the ticks are an atomic that the clock loads without it.
 */
#include "device_object.hpp"

#include "constant_texts.hpp"
#include "loopback_ring.hpp"
#include "object_ids.hpp"
#include "own_bundle.hpp"
#include "plugin_state.hpp"
#include "selectors.hpp"
#include "supported_formats.hpp"

#include <array>
#include <mutex>

namespace sonmerith::driver {
namespace {

using Scopes = AudioObject::Scopes;

// The one row marked true is the one selector WriteProperty accepts. The rows with
// Scopes::InputOutput get the same answer from ReadProperty for either direction.
constexpr auto kDeviceRows = std::to_array<AudioObject::PropertyRow>({
    {sel::BaseClass},
    {sel::Class},
    {sel::Owner},
    {sel::Name},
    {sel::Manufacturer},
    {sel::OwnedObjects},
    {sel::ControlList},
    {sel::DeviceUID},
    {sel::ModelUID},
    {sel::TransportType},
    {sel::RelatedDevices},
    {sel::ClockDomain},
    {sel::DeviceIsAlive},
    {sel::DeviceIsRunning},
    {sel::CanBeDefaultDevice, false, Scopes::InputOutput},
    {sel::CanBeDefaultSystemDevice, false, Scopes::InputOutput},
    {sel::Latency, false, Scopes::InputOutput},
    {sel::SafetyOffset, false, Scopes::InputOutput},
    {sel::Streams},
    {sel::NominalSampleRate, true},
    {sel::AvailableNominalSampleRates},
    {sel::Icon},
    {sel::IsHidden},
    {sel::PreferredChannelsForStereo, false, Scopes::InputOutput},
    {sel::PreferredChannelLayout, false, Scopes::InputOutput},
    {sel::ZeroTimeStampPeriod},
});

constexpr std::array<splug_object_id, 1> kInputStreams{kObjectID_Stream_Input};
constexpr std::array<splug_object_id, 1> kOutputStreams{kObjectID_Stream_Output};
constexpr std::array<splug_object_id, 2> kAllStreams{kObjectID_Stream_Input, kObjectID_Stream_Output};
constexpr std::array<splug_object_id, 1> kRelatedDevices{kObjectID_Device};
constexpr std::array<std::uint32_t, 2> kStereoChannels{1, 2};

// The preferred layout: no layout tag, the channels named by their descriptions, left and right.
struct StereoLayout {
    splug_channel_layout_header header;
    std::array<splug_channel_description, 2> channels;
};
// 12 bytes of header and two descriptions of 20 bytes. The layout is handed out as one block, so
// padding would shift the descriptions for the reader.
static_assert(sizeof(StereoLayout) == 52);
// The 2 in the header counts the descriptions that follow and has to match the size of the array.
constexpr StereoLayout kStereoLayout{{0, 0, 2}, {{{1, 0, {0.0f, 0.0f, 0.0f}}, {2, 0, {0.0f, 0.0f, 0.0f}}}}};

constexpr char kIconResource[] = "DeviceIcon.icns";

}  // namespace

DeviceObject::DeviceObject() : AudioObject(kObjectID_Device, cls::Object, cls::Device, kObjectID_PlugIn) {}

std::span<const AudioObject::PropertyRow> DeviceObject::Rows() const { return kDeviceRows; }

std::span<const splug_object_id> DeviceObject::GetOwnedObjects(std::uint32_t scope) const {
    if (scope == SPLUG_SCOPE_INPUT) return kOwned_Input;
    if (scope == SPLUG_SCOPE_OUTPUT) return kOwned_Output;
    // Any scope other than input and output gets the global list, whereas GetStreams answers an
    // unknown scope with an empty one.
    return kOwned_Global;
}

std::span<const splug_object_id> DeviceObject::GetStreams(std::uint32_t scope) const {
    if (scope == SPLUG_SCOPE_INPUT) return kInputStreams;
    if (scope == SPLUG_SCOPE_OUTPUT) return kOutputStreams;
    if (scope == SPLUG_SCOPE_GLOBAL) return kAllStreams;
    return {};
}

bool DeviceObject::IsRunning() const { return ReadState(gDevice_IOIsRunning) != 0; }

double DeviceObject::GetNominalSampleRate() const { return ReadState(gDevice_SampleRate); }

splug_value_ref DeviceObject::CopyIconURL() const { return CopyBundleResourceURL(kBundleIdentifier, kIconResource); }

splug_status DeviceObject::SetNominalSampleRateAsync(double rate, PendingHostCalls& pending) {
    if (!IsSupportedSampleRate(rate)) return SPLUG_ERROR_ILLEGAL_OPERATION;
    std::lock_guard lock(gPlugIn_StateMutex);
    // The action is the rate in whole hertz: 48000.0 would travel as 48000, and
    // PerformSampleRateChange turns it back into 48000.0. Asking for the current rate succeeds
    // without a request.
    if (rate != gDevice_SampleRate) pending.RequestSampleRate(static_cast<std::uint64_t>(rate));
    return SPLUG_OK;
}

splug_status DeviceObject::PerformSampleRateChange(std::uint64_t action) {
    const auto rate = static_cast<double>(action);
    // The action comes back through the host, so it is checked again before it becomes the rate.
    if (!IsSupportedSampleRate(rate)) return SPLUG_ERROR_BAD_OBJECT;
    std::uint32_t numerator = 1;
    std::uint32_t denominator = 1;
    host_link::HostTimebase(numerator, denominator);
    std::lock_guard lock(gPlugIn_StateMutex);
    // The rate has to be stored first, because the update on the next line divides by
    // gDevice_SampleRate.
    gDevice_SampleRate = rate;
    UpdateHostTicksPerFrameLocked(numerator, denominator);
    return SPLUG_OK;
}

void DeviceObject::UpdateHostTicksPerFrameLocked(std::uint32_t numerator, std::uint32_t denominator) {
    // A tick lasts numerator / denominator nanoseconds. With 125 / 3 and a rate of 48000, 3 / 125
    // × 1000000000 gives 24000000 ticks a second, and divided by 48000 that is 500 ticks per
    // frame. A zero numerator yields 0 instead of a division by zero.
    const double ticks = numerator == 0 ? 0.0
                                        : static_cast<double>(denominator) / static_cast<double>(numerator) *
                                              1'000'000'000.0 / gDevice_SampleRate;
    gDevice_HostTicksPerFrame.store(ticks, std::memory_order_relaxed);
}

splug_status DeviceObject::ReadProperty(const splug_property_address& address, const Qualifier& qualifier,
                                        PropertySink& sink) const {
    switch (address.selector) {
        case sel::Name: return sink.Reference(&text::kDeviceName);
        case sel::Manufacturer: return sink.Reference(&text::kManufacturer);
        case sel::OwnedObjects: return sink.List(GetOwnedObjects(address.scope));
        // The controls are listed in full whatever the scope, unlike the owned objects and the
        // streams.
        case sel::ControlList: return sink.List(std::span<const splug_object_id>(kControls));
        case sel::DeviceUID: return sink.Reference(&text::kDeviceUID);
        case sel::ModelUID: return sink.Reference(&text::kDeviceModelUID);
        case sel::TransportType: return sink.Scalar(kTransportTypeVirtual);
        case sel::RelatedDevices: return sink.List(std::span<const splug_object_id>(kRelatedDevices));
        case sel::ClockDomain: return sink.Scalar(std::uint32_t{0});
        case sel::DeviceIsAlive: return sink.Scalar(std::uint32_t{1});
        case sel::DeviceIsRunning: return sink.Scalar(std::uint32_t{IsRunning() ? 1U : 0U});
        case sel::CanBeDefaultDevice: return sink.Scalar(std::uint32_t{1});
        case sel::CanBeDefaultSystemDevice: return sink.Scalar(std::uint32_t{1});
        case sel::Latency: return sink.Scalar(std::uint32_t{0});
        case sel::SafetyOffset: return sink.Scalar(std::uint32_t{0});
        case sel::Streams: return sink.List(GetStreams(address.scope));
        case sel::NominalSampleRate: return sink.Scalar(GetNominalSampleRate());
        case sel::AvailableNominalSampleRates:
            return sink.List(std::span<const splug_value_range>(kAvailableSampleRates));
        // The URL is made on demand and comes as a new reference, unlike the names above, which
        // are addresses of constants.
        case sel::Icon: return sink.NewReference([this] { return CopyIconURL(); });
        case sel::IsHidden: return sink.Scalar(std::uint32_t{0});
        // Both channel numbers go out together as one value of eight bytes.
        case sel::PreferredChannelsForStereo: return sink.Scalar(kStereoChannels);
        case sel::PreferredChannelLayout: return sink.Scalar(kStereoLayout);
        case sel::ZeroTimeStampPeriod: return sink.Scalar(std::uint32_t{kZeroTimeStampPeriod});
        default: return AudioObject::ReadProperty(address, qualifier, sink);
    }
}

splug_status DeviceObject::WriteProperty(const splug_property_address& address, std::uint32_t size, const void* data,
                                         PendingHostCalls& pending) {
    if (address.selector != sel::NominalSampleRate) return SPLUG_ERROR_UNKNOWN_PROPERTY;
    const auto rate = ExactValue<double>(size, data);
    if (!rate) return SPLUG_ERROR_BAD_PROPERTY_SIZE;
    return SetNominalSampleRateAsync(*rate, pending);
}

}  // namespace sonmerith::driver
