/*
 * Loads a plug-in module, obtains its driver interface and stands on the other side of it as the
 * host. Calls to the plug-in go through its driver; calls from it arrive at the static functions
 * at the end, which find their Host again through from(). Configuration changes and delayed work
 * pass through the queue and run on its thread, not inside the plug-in's call. Notifications, log
 * lines and finished changes are recorded, and listeners are told of notifications and changes.
 * Separate mutexes guard the records, the listeners and the devices, and none of these three is
 * held while a listener runs.
 */
#include "sonmerith/pluginhost/host.hpp"

#include "sonmerith/pluginhost/device_io.hpp"
#include "sonmerith/pluginhost/four_cc.hpp"

#include <fmt/format.h>

#include <dlfcn.h>

#include <utility>

namespace sonmerith::pluginhost {
namespace {

// Closes a module unless ownership moved on.
struct ModuleHandle {
    void* handle = nullptr;
    ~ModuleHandle() {
        if (handle != nullptr) dlclose(handle);
    }
    void* release() { return std::exchange(handle, nullptr); }
};

std::string dl_error_text() {
    // dlerror() clears the error as it returns it, so a second call would give null; the text has
    // to be taken once, right after the failure.
    const char* text = dlerror();
    return text != nullptr ? text : "unknown error";
}

}  // namespace

// Up to the creation of the Host, a failure closes the module again through ModuleHandle. From
// then on the Host owns it, and a failed initialisation releases the driver but leaves the module
// loaded.
std::expected<std::unique_ptr<Host>, std::string> Host::load(const std::filesystem::path& module,
                                                             std::string_view factory_symbol, HostClock& clock,
                                                             PlugInStorage& storage) {
    // RTLD_NOW makes a module with unresolved functions fail here rather than in the middle of a
    // later call, and RTLD_LOCAL keeps its symbols from serving modules loaded afterwards.
    ModuleHandle handle{dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL)};
    if (handle.handle == nullptr) {
        return std::unexpected(fmt::format("cannot load plug-in {}: {}", module.string(), dl_error_text()));
    }
    const std::string symbol(factory_symbol);
    auto* factory = reinterpret_cast<splug_factory_function>(dlsym(handle.handle, symbol.c_str()));
    if (factory == nullptr) {
        return std::unexpected(fmt::format("plug-in {} has no factory {}", module.string(), symbol));
    }
    const splug_uuid plugin_type = SPLUG_UUID_PLUGIN_TYPE;
    void* created = factory(nullptr, &plugin_type);
    if (created == nullptr) {
        return std::unexpected(fmt::format("the factory {} of plug-in {} created no plug-in", symbol, module.string()));
    }

    const auto unknown = static_cast<splug_driver_ref>(created);
    const splug_uuid driver_interface = SPLUG_UUID_DRIVER_INTERFACE;
    void* driver = nullptr;
    const splug_status queried = (*unknown)->query_interface(unknown, &driver_interface, &driver);
    // Both are checked, since a success status with a null pointer would leave nothing to call.
    if (queried != SPLUG_OK || driver == nullptr) {
        return std::unexpected(
            fmt::format("plug-in {} offers no driver interface ({})", module.string(), status_text(queried)));
    }

    std::unique_ptr<Host> host(new Host(handle.release(), factory, clock, storage));
    // Set before initialize because the plug-in may call the host from within it, and a change it
    // requests there runs on the queue's thread and needs driver_. It also lets the destructor
    // release the driver when initialisation fails.
    host->driver_ = static_cast<splug_driver_ref>(driver);
    const splug_status initialised = host->calls().initialize(host->driver_, host->host_interface());
    if (initialised != SPLUG_OK) {
        return std::unexpected(
            fmt::format("plug-in {} failed to initialise ({})", module.string(), status_text(initialised)));
    }
    return host;
}

// The entries of table_ are matched by position, so they must keep the order of the function
// pointers in the host interface.
Host::Host(void* module, splug_factory_function factory_function, HostClock& clock, PlugInStorage& storage)
    : module_(module),
      factory_(factory_function),
      clock_(clock),
      storage_(storage),
      table_{{properties_changed, copy_from_storage, write_to_storage, delete_from_storage,
              request_configuration_change, host_time, host_timebase, dispatch_after, log},
             this},
      queue_(std::make_unique<DeferredWorkQueue>(clock)) {}

Host::~Host() {
    // The queue goes first: its destructor joins the thread, so no delayed work or configuration
    // change can reach the plug-in or the devices during the steps below.
    queue_.reset();
    {
        std::lock_guard lock(devices_mutex_);
        // The owners are bare pointers, some of them into devices_, so they go before the objects.
        // Destroying a DeviceIo stops its remaining clients through the driver, which is why the
        // driver is released last.
        io_owners_.clear();
        devices_.clear();
    }
    if (driver_ != nullptr) calls().release(driver_);
    // The module stays loaded, as in the audio server: a plug-in lives as long as the process,
    // and values it handed out (its constant strings among them) may still be held.
}

// The plug-in holds a pointer to the function table, and the cast back to Table is valid only
// while that table is its first member.
Host& Host::from(splug_host_ref host) { return *reinterpret_cast<const Table*>(host)->self; }

// ---- Records and listeners -----------------------------------------------------------------

std::vector<Notification> Host::notifications() const {
    // The copy is made under the lock, so the caller can go through it while the plug-in keeps
    // notifying from other threads.
    std::lock_guard lock(records_mutex_);
    return notifications_;
}

void Host::clear_notifications() {
    std::lock_guard lock(records_mutex_);
    notifications_.clear();
}

std::vector<LogLine> Host::log_lines() const {
    std::lock_guard lock(records_mutex_);
    return log_lines_;
}

std::vector<ConfigurationChange> Host::configuration_changes() const {
    std::lock_guard lock(records_mutex_);
    return changes_;
}

std::size_t Host::add_properties_listener(PropertiesListener listener) {
    std::lock_guard lock(listeners_mutex_);
    // Both kinds of listener draw from one counter, so a token names one listener across the two
    // maps. If a properties listener gets 5 and a configuration listener 6, remove_listener(6)
    // cannot touch the first.
    const std::size_t token = listeners_.next_token++;
    listeners_.properties.emplace(token, std::move(listener));
    return token;
}

std::size_t Host::add_configuration_listener(ConfigurationListener listener) {
    std::lock_guard lock(listeners_mutex_);
    const std::size_t token = listeners_.next_token++;
    listeners_.configuration.emplace(token, std::move(listener));
    return token;
}

void Host::remove_listener(std::size_t token) {
    // Waits for a round of listener calls running on another thread. Rounds copy their listeners
    // under this same mutex, so once this returns the removed listener is not called again and
    // what it refers to may be destroyed.
    std::lock_guard dispatch(dispatch_mutex_);
    std::lock_guard lock(listeners_mutex_);
    listeners_.properties.erase(token);
    listeners_.configuration.erase(token);
}

void Host::record_notification(splug_object_id object, std::span<const splug_property_address> addresses) {
    {
        // Recorded before the listeners run, so a listener that looks at notifications() finds
        // this one. The addresses are copied because the plug-in lends them for the length of the
        // call.
        std::lock_guard lock(records_mutex_);
        notifications_.push_back({object, {addresses.begin(), addresses.end()}});
    }
    std::lock_guard dispatch(dispatch_mutex_);
    std::vector<PropertiesListener> to_call;
    {
        std::lock_guard lock(listeners_mutex_);
        for (const auto& [token, listener] : listeners_.properties) to_call.push_back(listener);
    }
    // Called from a copy, without listeners_mutex_, so a listener may add another one; the new one
    // takes part from the next round.
    for (const auto& listener : to_call) listener(object, addresses);
}

void Host::record_log(splug_log_level level, const char* text) {
    std::lock_guard lock(records_mutex_);
    log_lines_.push_back({level, text != nullptr ? text : ""});
}

// Runs on the queue's thread. With an IO owner, the plug-in's call is made inside
// with_io_stopped(), so the device is idle meanwhile; without one it is made directly.
void Host::perform_configuration_change(splug_object_id device, std::uint64_t action, void* change_info) {
    const auto perform = [&] {
        return calls().perform_device_configuration_change(driver_, device, action, change_info);
    };
    IoOwner* owner = nullptr;
    {
        // The lock covers the lookup alone. Held during the change, it would block device_io() and
        // set_io_owner() until the plug-in had finished.
        std::lock_guard lock(devices_mutex_);
        const auto found = io_owners_.find(device);
        if (found != io_owners_.end()) owner = found->second;
    }
    const splug_status result = owner != nullptr ? owner->with_io_stopped(perform) : perform();
    // A change the plug-in rejects is recorded and reported too, with its status in the result, so
    // listeners must look at that before relying on the change.
    const ConfigurationChange change{device, action, result};
    {
        std::lock_guard lock(records_mutex_);
        changes_.push_back(change);
    }
    std::lock_guard dispatch(dispatch_mutex_);
    std::vector<ConfigurationListener> to_call;
    {
        std::lock_guard lock(listeners_mutex_);
        for (const auto& [token, listener] : listeners_.configuration) to_call.push_back(listener);
    }
    for (const auto& listener : to_call) listener(change);
}

// ---- Properties ----------------------------------------------------------------------------

bool Host::has_property(splug_object_id object, const splug_property_address& address) const {
    return calls().has_property(driver_, object, 0, &address);
}

std::expected<bool, splug_status> Host::is_settable(splug_object_id object,
                                                    const splug_property_address& address) const {
    bool settable = false;
    const splug_status status = calls().is_property_settable(driver_, object, 0, &address, &settable);
    // An error is kept apart from a plain no: false means that the plug-in answered and the
    // property cannot be set.
    if (status != SPLUG_OK) return std::unexpected(status);
    return settable;
}

std::expected<std::uint32_t, splug_status> Host::data_size(splug_object_id object,
                                                           const splug_property_address& address) const {
    std::uint32_t size = 0;
    const splug_status status = calls().get_property_data_size(driver_, object, 0, &address, 0, nullptr, &size);
    if (status != SPLUG_OK) return std::unexpected(status);
    return size;
}

splug_status Host::get_raw(splug_object_id object, const splug_property_address& address,
                           std::span<const std::byte> qualifier, std::uint32_t capacity, std::uint32_t* written,
                           void* data) const {
    // An empty qualifier is passed as null with size 0. The capacity is in bytes and must not
    // exceed what data points to.
    return calls().get_property_data(driver_, object, 0, &address, static_cast<std::uint32_t>(qualifier.size()),
                                     qualifier.empty() ? nullptr : qualifier.data(), capacity, written, data);
}

// Meant for properties whose data is a splug_value_ref; the bytes of another type would be taken
// for a pointer. The plug-in hands out a reference of its own with the data, so it is adopted, not
// retained again, and the Value releases it.
std::expected<Value, splug_status> Host::read_value(splug_object_id object, const splug_property_address& address,
                                                    std::span<const std::byte> qualifier) const {
    splug_value_ref ref = nullptr;
    std::uint32_t written = 0;
    const splug_status status = get_raw(object, address, qualifier, sizeof ref, &written, &ref);
    if (status != SPLUG_OK) return std::unexpected(status);
    return Value::adopt(ref);
}

splug_status Host::set_raw(splug_object_id object, const splug_property_address& address, std::uint32_t size,
                           const void* data) {
    return calls().set_property_data(driver_, object, 0, &address, 0, nullptr, size, data);
}

// Creates the DeviceIo on first use and returns the same one afterwards. The reference stays valid
// until the host is destroyed, as the map holds pointers and its entries are not removed before
// that.
DeviceIo& Host::device_io(splug_object_id device) {
    std::lock_guard lock(devices_mutex_);
    auto& io = devices_[device];
    if (!io) {
        io = std::make_unique<DeviceIo>(*this, device);
        // Registers the new DeviceIo as the IO owner, in place of an earlier one, so that
        // configuration changes stop its clients first.
        io_owners_[device] = io.get();
    }
    return *io;
}

// The owner is not taken over, just pointed to. Null removes the entry, including one made by
// device_io(), and later changes of that device run without stopping IO.
void Host::set_io_owner(splug_object_id device, IoOwner* owner) {
    std::lock_guard lock(devices_mutex_);
    if (owner != nullptr) {
        io_owners_[device] = owner;
    } else {
        io_owners_.erase(device);
    }
}

// ---- The host interface --------------------------------------------------------------------

splug_status Host::properties_changed(splug_host_ref host, splug_object_id object, std::uint32_t count,
                                      const splug_property_address* addresses) {
    // A null address list is accepted when count is 0, which gives a notification without
    // addresses.
    if (host == nullptr || (count != 0 && addresses == nullptr)) return SPLUG_ERROR_ILLEGAL_OPERATION;
    from(host).record_notification(object, {addresses, count});
    return SPLUG_OK;
}

splug_status Host::copy_from_storage(splug_host_ref host, splug_value_ref key, splug_value_ref* out_value) {
    if (host == nullptr || out_value == nullptr) return SPLUG_ERROR_ILLEGAL_OPERATION;
    *out_value = nullptr;
    const char* name = splug_text(key);
    // A URL has text as well, so the kind is checked separately; only strings serve as keys.
    if (name == nullptr || splug_value_kind_of(key) != SPLUG_VALUE_STRING) {
        return SPLUG_ERROR_ILLEGAL_OPERATION;
    }
    // A key with nothing stored gives null together with SPLUG_OK, so the plug-in must check the
    // value as well. Otherwise release() passes the reference on to the plug-in, which then has to
    // release it.
    Value stored = from(host).storage_.get({name, splug_text_length(key)});
    *out_value = stored.release();
    return SPLUG_OK;
}

splug_status Host::write_to_storage(splug_host_ref host, splug_value_ref key, splug_value_ref value) {
    // A null key is refused here too, because its kind is SPLUG_VALUE_NONE.
    if (host == nullptr || value == nullptr || splug_value_kind_of(key) != SPLUG_VALUE_STRING) {
        return SPLUG_ERROR_ILLEGAL_OPERATION;
    }
    // The plug-in merely lends the value for the call, so storage needs a reference of its own.
    from(host).storage_.set({splug_text(key), splug_text_length(key)}, Value::retain(value));
    return SPLUG_OK;
}

splug_status Host::delete_from_storage(splug_host_ref host, splug_value_ref key) {
    if (host == nullptr || splug_value_kind_of(key) != SPLUG_VALUE_STRING) {
        return SPLUG_ERROR_ILLEGAL_OPERATION;
    }
    // Whether anything was stored makes no difference: deleting an absent key also answers
    // SPLUG_OK.
    from(host).storage_.erase({splug_text(key), splug_text_length(key)});
    return SPLUG_OK;
}

// SPLUG_OK means that the change is queued, not that it has been made; its outcome appears in
// configuration_changes(). Performing it here would call back into the plug-in while it is still
// inside its own request. change_info travels as a bare pointer, so it must stay valid until then.
splug_status Host::request_configuration_change(splug_host_ref host, splug_object_id device, std::uint64_t action,
                                                void* change_info) {
    if (host == nullptr) return SPLUG_ERROR_ILLEGAL_OPERATION;
    Host& self = from(host);
    self.queue_->post(
        [&self, device, action, change_info] { self.perform_configuration_change(device, action, change_info); });
    return SPLUG_OK;
}

std::uint64_t Host::host_time(splug_host_ref host) { return host == nullptr ? 0 : from(host).clock_.now(); }

void Host::host_timebase(splug_host_ref host, std::uint32_t* numerator, std::uint32_t* denominator) {
    // Without a host the answer is a default Timebase, and either output pointer may be null.
    const Timebase timebase = host == nullptr ? Timebase{} : from(host).clock_.timebase();
    if (numerator != nullptr) *numerator = timebase.numerator;
    if (denominator != nullptr) *denominator = timebase.denominator;
}

void Host::dispatch_after(splug_host_ref host, std::uint64_t delay_ns, void (*work)(void*), void* context) {
    if (host == nullptr || work == nullptr) return;
    // The context must stay valid until the work has run on the queue's thread. Work still waiting
    // when the host is destroyed is dropped without being called.
    from(host).queue_->post_after(delay_ns, [work, context] { work(context); });
}

void Host::log(splug_host_ref host, splug_log_level level, const char* text) {
    // Without a host there is nowhere to record the line, so it is dropped; a null text is
    // recorded as an empty one.
    if (host == nullptr) return;
    from(host).record_log(level, text);
}

}  // namespace sonmerith::pluginhost
