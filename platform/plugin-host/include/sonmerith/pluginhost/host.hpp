#pragma once

// The stand-in audio server for one plug-in module.
//
// `Host::load` opens the module with dlopen, calls its factory for the plug-in type, asks the
// result for the driver interface and initialises the driver with this host. From then on the
// host answers the plug-in's calls: it records every property-change notification and log line,
// keeps the plug-in's storage, runs deferred work on its queue thread, and performs the device
// configuration changes the plug-in requests on that same thread, with the device's IO stopped
// around the change. `device_io` drives a device's IO cycle from its zero time stamps.
//
// Threads: the public functions may be called from any thread. Listeners run on the thread
// that caused the event (the plug-in's notifying thread or the host's queue thread) and must not
// call back into `wait_until_idle`.

#include "sonmerith/pluginhost/deferred_work_queue.hpp"
#include "sonmerith/pluginhost/host_clock.hpp"
#include "sonmerith/pluginhost/plugin_interface.h"
#include "sonmerith/pluginhost/plugin_storage.hpp"
#include "sonmerith/pluginhost/value.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace sonmerith::pluginhost {

class DeviceIo;
class IoOwner;

struct Notification {
    splug_object_id object;
    std::vector<splug_property_address> addresses;
};

struct LogLine {
    splug_log_level level;
    std::string text;
};

// A configuration change the host performed for the plug-in.
struct ConfigurationChange {
    splug_object_id device;
    std::uint64_t action;
    splug_status result;
};

inline splug_property_address global_address(std::uint32_t selector) {
    return {selector, SPLUG_SCOPE_GLOBAL, SPLUG_ELEMENT_MAIN};
}

class Host {
public:
    using PropertiesListener = std::function<void(splug_object_id, std::span<const splug_property_address>)>;
    using ConfigurationListener = std::function<void(const ConfigurationChange&)>;

    // Loads the module, creates the plug-in with the factory named `factory_symbol` and
    // initialises it. The clock and the storage must outlive the host. The error text says which
    // step failed.
    static std::expected<std::unique_ptr<Host>, std::string> load(const std::filesystem::path& module,
                                                                  std::string_view factory_symbol, HostClock& clock,
                                                                  PlugInStorage& storage);

    // Stops the queue thread and every device's IO and releases the driver. The module stays
    // loaded for the life of the process, as a plug-in does in the audio server.
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // ---- The loaded plug-in -------------------------------------------------------------------

    splug_factory_function factory() const { return factory_; }
    splug_driver_ref driver() const { return driver_; }
    // The driver's table of operations.
    const splug_driver_interface& calls() const { return **driver_; }
    // What the plug-in was initialised with.
    splug_host_ref host_interface() const { return &table_.interface; }
    HostClock& clock() const { return clock_; }
    PlugInStorage& storage() const { return storage_; }

    // ---- What the plug-in told the host -------------------------------------------------------

    std::vector<Notification> notifications() const;
    void clear_notifications();
    std::vector<LogLine> log_lines() const;
    std::vector<ConfigurationChange> configuration_changes() const;

    // Blocks until deferred work and requested configuration changes that are due by the host
    // clock have run.
    void wait_until_idle() { queue_->wait_until_idle(); }

    std::size_t add_properties_listener(PropertiesListener listener);
    std::size_t add_configuration_listener(ConfigurationListener listener);
    // Once it returns, the listener is not running and will not run again.
    void remove_listener(std::size_t token);

    // ---- Properties, typed --------------------------------------------------------------------

    bool has_property(splug_object_id object, const splug_property_address& address) const;
    std::expected<bool, splug_status> is_settable(splug_object_id object, const splug_property_address& address) const;
    std::expected<std::uint32_t, splug_status> data_size(splug_object_id object,
                                                         const splug_property_address& address) const;
    // A value of fixed size.
    template <typename T>
    std::expected<T, splug_status> read(splug_object_id object, const splug_property_address& address,
                                        std::span<const std::byte> qualifier = {}) const {
        static_assert(std::is_trivially_copyable_v<T>);
        T value{};
        std::uint32_t written = 0;
        const splug_status status = get_raw(object, address, qualifier, sizeof(T), &written, &value);
        if (status != SPLUG_OK) return std::unexpected(status);
        return value;
    }

    // A list: sized first, then read whole.
    template <typename T>
    std::expected<std::vector<T>, splug_status> read_list(splug_object_id object,
                                                          const splug_property_address& address) const {
        static_assert(std::is_trivially_copyable_v<T>);
        const auto size = data_size(object, address);
        if (!size) return std::unexpected(size.error());
        // One spare element, so that an empty list still has a buffer to be written to.
        std::vector<T> items(*size / sizeof(T) + 1);
        std::uint32_t written = 0;
        const splug_status status = get_raw(object, address, {}, *size, &written, items.data());
        if (status != SPLUG_OK) return std::unexpected(status);
        items.resize(written / sizeof(T));
        return items;
    }

    // A reference property (string, URL); the host takes over the reference it is given.
    std::expected<Value, splug_status> read_value(splug_object_id object, const splug_property_address& address,
                                                  std::span<const std::byte> qualifier = {}) const;

    template <typename T>
    splug_status write(splug_object_id object, const splug_property_address& address, const T& value) {
        static_assert(std::is_trivially_copyable_v<T>);
        return set_raw(object, address, sizeof(T), &value);
    }
    splug_status set_raw(splug_object_id object, const splug_property_address& address, std::uint32_t size,
                         const void* data);

    // ---- IO -----------------------------------------------------------------------------------

    // The IO cycle of a device, run by this host, created on first use.
    DeviceIo& device_io(splug_object_id device);
    // Who runs a device's IO when something else than device_io does (the publication into the
    // simulated system); configuration changes stop and restart the device's IO through it.
    // Null clears it.
    void set_io_owner(splug_object_id device, IoOwner* owner);

private:
    struct Table {
        splug_host_interface interface;  // first, so the host reference leads back here
        Host* self;
    };
    struct Listeners {
        std::map<std::size_t, PropertiesListener> properties;
        std::map<std::size_t, ConfigurationListener> configuration;
        std::size_t next_token = 1;
    };

    Host(void* module, splug_factory_function factory_function, HostClock& clock, PlugInStorage& storage);
    static Host& from(splug_host_ref host);

    splug_status get_raw(splug_object_id object, const splug_property_address& address,
                         std::span<const std::byte> qualifier, std::uint32_t capacity, std::uint32_t* written,
                         void* data) const;

    void record_notification(splug_object_id object, std::span<const splug_property_address> addresses);
    void record_log(splug_log_level level, const char* text);
    void perform_configuration_change(splug_object_id device, std::uint64_t action, void* change_info);

    // The host interface handed to the plug-in.
    static splug_status properties_changed(splug_host_ref host, splug_object_id object, std::uint32_t count,
                                           const splug_property_address* addresses);
    static splug_status copy_from_storage(splug_host_ref host, splug_value_ref key, splug_value_ref* out_value);
    static splug_status write_to_storage(splug_host_ref host, splug_value_ref key, splug_value_ref value);
    static splug_status delete_from_storage(splug_host_ref host, splug_value_ref key);
    static splug_status request_configuration_change(splug_host_ref host, splug_object_id device, std::uint64_t action,
                                                     void* change_info);
    static std::uint64_t host_time(splug_host_ref host);
    static void host_timebase(splug_host_ref host, std::uint32_t* numerator, std::uint32_t* denominator);
    static void dispatch_after(splug_host_ref host, std::uint64_t delay_ns, void (*work)(void*), void* context);
    static void log(splug_host_ref host, splug_log_level level, const char* text);

    void* module_;
    splug_factory_function factory_;
    splug_driver_ref driver_ = nullptr;
    HostClock& clock_;
    PlugInStorage& storage_;
    Table table_;

    mutable std::mutex records_mutex_;
    std::vector<Notification> notifications_;
    std::vector<LogLine> log_lines_;
    std::vector<ConfigurationChange> changes_;

    // Held while listeners run, so that removing one waits for a call in progress; recursive,
    // because a listener may cause another notification on its own thread.
    std::recursive_mutex dispatch_mutex_;
    mutable std::mutex listeners_mutex_;
    Listeners listeners_;

    std::mutex devices_mutex_;
    std::map<splug_object_id, std::unique_ptr<DeviceIo>> devices_;
    std::map<splug_object_id, IoOwner*> io_owners_;

    // Stopped first in the destructor, before anything its items could touch goes away.
    std::unique_ptr<DeferredWorkQueue> queue_;
};

}  // namespace sonmerith::pluginhost
