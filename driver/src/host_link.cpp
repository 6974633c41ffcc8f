/*
 * Forwards clock, storage and log calls to the host, and passes on property notifications and rate
 * requests collected beforehand. Each function loads the shared host pointer when it runs, and
 * falls back to a default or does nothing while it is null. A PendingHostCalls is filled first and
 * then sent with Send, which notifies about the collected addresses directly and hands the rest to
 * the host as delayed callbacks.
 */
#include "host_link.hpp"

#include "object_ids.hpp"
#include "plugin_state.hpp"
#include "selectors.hpp"

#include <cstdint>

namespace sonmerith::driver {
namespace host_link {
namespace {

// The acquire load makes whatever was written before a release store of the pointer visible to the
// thread that now calls through it.
splug_host_ref Host() { return gPlugIn_Host.load(std::memory_order_acquire); }

}  // namespace

std::uint64_t HostTime() {
    const splug_host_ref host = Host();
    return host != nullptr ? host->host_time(host) : 0;
}

void HostTimebase(std::uint32_t& numerator, std::uint32_t& denominator) {
    // Set before the host is asked, so a caller that divides by the denominator has a usable 1
    // when there is no host.
    numerator = 1;
    denominator = 1;
    if (const splug_host_ref host = Host()) host->host_timebase(host, &numerator, &denominator);
}

splug_value_ref CopyFromStorage(splug_value_ref key) {
    const splug_host_ref host = Host();
    splug_value_ref value = nullptr;
    if (host == nullptr || host->copy_from_storage(host, key, &value) != SPLUG_OK) return nullptr;
    return value;
}

void WriteToStorage(splug_value_ref key, splug_value_ref value) {
    if (const splug_host_ref host = Host()) host->write_to_storage(host, key, value);
}

void Log(splug_log_level level, const char* text) {
    if (const splug_host_ref host = Host()) host->log(host, level, text);
}

}  // namespace host_link

namespace {

constexpr std::uint64_t kIdentifyDelayNs = 2'000'000'000;

// May run after Send has returned, so it loads the host pointer again and builds its own address
// instead of relying on Send's locals.
void NotifyPlugInDeviceList(void*) {
    const splug_host_ref host = gPlugIn_Host.load(std::memory_order_acquire);
    const splug_property_address address{sel::DeviceList, SPLUG_SCOPE_GLOBAL, SPLUG_ELEMENT_MAIN};
    if (host != nullptr) host->properties_changed(host, kObjectID_PlugIn, 1, &address);
}

void NotifyBoxIdentify(void*) {
    const splug_host_ref host = gPlugIn_Host.load(std::memory_order_acquire);
    const splug_property_address address{sel::Identify, SPLUG_SCOPE_GLOBAL, SPLUG_ELEMENT_MAIN};
    if (host != nullptr) host->properties_changed(host, kObjectID_Box, 1, &address);
}

// The rate travels in the context pointer, so the request needs no allocation.
void RequestRateChange(void* context) {
    const splug_host_ref host = gPlugIn_Host.load(std::memory_order_acquire);
    // Undoes the cast in Send: a rate of 48000 arrives as the pointer value 48000, which is never
    // dereferenced.
    const auto rate = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(context));
    if (host != nullptr) host->request_device_configuration_change(host, kObjectID_Device, rate, nullptr);
}

}  // namespace

void PendingHostCalls::Notify(splug_object_id object, std::initializer_list<std::uint32_t> selectors) {
    // Replaces what an earlier Notify collected, so one instance carries addresses for one object
    // only; selectors beyond kMaxAddresses are dropped.
    object_ = object;
    address_count_ = 0;
    for (const std::uint32_t selector : selectors) {
        if (address_count_ == kMaxAddresses) break;
        addresses_[address_count_++] = {selector, SPLUG_SCOPE_GLOBAL, SPLUG_ELEMENT_MAIN};
    }
}

void PendingHostCalls::Send() const {
    const splug_host_ref host = gPlugIn_Host.load(std::memory_order_acquire);
    // Without a host, everything collected goes unsent. Send clears nothing, so calling it twice
    // would send it all twice.
    if (host == nullptr) return;
    if (address_count_ != 0) {
        host->properties_changed(host, object_, address_count_, addresses_.data());
    }
    if (device_list_later_) host->dispatch_after(host, 0, NotifyPlugInDeviceList, nullptr);
    if (identify_later_) host->dispatch_after(host, kIdentifyDelayNs, NotifyBoxIdentify, nullptr);
    // Zero stands for no rate requested.
    if (requested_rate_ != 0) {
        host->dispatch_after(host, 0, RequestRateChange,
                             reinterpret_cast<void*>(static_cast<std::uintptr_t>(requested_rate_)));
    }
}

}  // namespace sonmerith::driver
