#pragma once

// The plug-in's calls to its host. Every function here may call into the host, so none may be
// called with the state mutex held (the host may read properties before it returns). None is
// real-time safe.

#include "sonmerith/pluginhost/plugin_interface.h"

#include <array>
#include <cstdint>
#include <initializer_list>

namespace sonmerith::driver {

namespace host_link {

// The host's clock, and 0 / 1:1 before Initialize.
std::uint64_t HostTime();
void HostTimebase(std::uint32_t& numerator, std::uint32_t& denominator);

// A new reference to the stored value, or null.
splug_value_ref CopyFromStorage(splug_value_ref key);
void WriteToStorage(splug_value_ref key, splug_value_ref value);

void Log(splug_log_level level, const char* text);

}  // namespace host_link

// What a property change has to tell the host, collected while the state mutex is held and
// sent once it is released.
class PendingHostCalls {
public:
    // A notification of `selectors` of `object` in the global scope, main element, sent together.
    void Notify(splug_object_id object, std::initializer_list<std::uint32_t> selectors);
    // A notification of the plug-in's device list, sent later from the host's work queue.
    void NotifyDeviceListLater() { device_list_later_ = true; }
    // A notification of the box's identify property two seconds from now.
    void NotifyIdentifyLater() { identify_later_ = true; }
    // A request to change the device's nominal rate, sent later from the host's work queue.
    void RequestSampleRate(std::uint64_t rate) { requested_rate_ = rate; }

    void Send() const;

private:
    static constexpr std::size_t kMaxAddresses = 2;
    splug_object_id object_ = SPLUG_OBJECT_UNKNOWN;
    std::array<splug_property_address, kMaxAddresses> addresses_{};
    std::uint32_t address_count_ = 0;
    bool device_list_later_ = false;
    bool identify_later_ = false;
    std::uint64_t requested_rate_ = 0;
};

}  // namespace sonmerith::driver
