#pragma once

// Object 3, the device "Sonmerith Audio": two streams, four controls, and a nominal rate that
// changes only through the host's configuration change.

#include "audio_object.hpp"

#include <cstdint>
#include <span>

namespace sonmerith::driver {

class DeviceObject final : public AudioObject {
public:
    DeviceObject();

    // ---- Getters --------------------------------------------------------------------------

    // 'ownd' by scope (real-time safe).
    std::span<const splug_object_id> GetOwnedObjects(std::uint32_t scope) const;
    // 'stm#' by scope (real-time safe).
    std::span<const splug_object_id> GetStreams(std::uint32_t scope) const;
    // 'goin': whether any client runs IO (not real-time safe: state mutex).
    bool IsRunning() const;
    // 'nsrt' (not real-time safe: state mutex).
    double GetNominalSampleRate() const;
    // 'icon': a new URL reference to the icon in the plug-in's bundle, or null when the bundle
    // or the icon cannot be found (not real-time safe: reads the file system).
    splug_value_ref CopyIconURL() const;

    // ---- Setters (not real-time safe) -----------------------------------------------------

    // 'nsrt': only a supported rate is accepted ('nope' otherwise). A rate other than the
    // current one becomes a configuration change request; the rate itself changes when the host
    // performs it.
    static splug_status SetNominalSampleRateAsync(double rate, PendingHostCalls& pending);

    // ---- Configuration (not real-time safe) -----------------------------------------------

    // What PerformDeviceConfigurationChange does with a rate action: the nominal rate becomes
    // the action and the host ticks per frame follow. '!obj' for an action that is not a
    // supported rate.
    static splug_status PerformSampleRateChange(std::uint64_t action);
    // Host ticks per frame from the host clock's timebase (numerator / denominator nanoseconds
    // per tick) and the current rate. With the state mutex held; the timebase is read before.
    static void UpdateHostTicksPerFrameLocked(std::uint32_t numerator, std::uint32_t denominator);

protected:
    std::span<const PropertyRow> Rows() const override;
    splug_status ReadProperty(const splug_property_address& address, const Qualifier& qualifier,
                              PropertySink& sink) const override;
    splug_status WriteProperty(const splug_property_address& address, std::uint32_t size, const void* data,
                               PendingHostCalls& pending) override;
};

}  // namespace sonmerith::driver
