#pragma once

// A freshly loaded SonmerithAudio plug-in behind the stand-in host.
//
// Each fixture copies the plug-in's bundle into its own directory and loads the module from
// there: the dynamic loader treats every copy as a new module, so every test starts with the
// plug-in's state as a freshly started audio server would find it. The test program never links
// the plug-in's code; it reaches it only through the host.

#include "sonmerith/pluginhost/device_io.hpp"
#include "sonmerith/pluginhost/four_cc.hpp"
#include "sonmerith/pluginhost/host.hpp"
#include "sonmerith/pluginhost/host_clock.hpp"
#include "sonmerith/pluginhost/plugin_storage.hpp"
#include "sonmerith/testing/temp_dir.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace sonmerith::driver_test {

using pluginhost::four_cc;

// The object ids the plug-in gives its objects, in the order it creates them.
inline constexpr splug_object_id kDevice = 3;

inline constexpr splug_status kIllegal = SPLUG_ERROR_ILLEGAL_OPERATION;

// The deliverable, or the test variant with entry points that set internal counters.
enum class Module { Deliverable, TestVariant };

struct PlugInOptions {
    Module module = Module::Deliverable;
    // A host clock whose ticks are not nanoseconds: 125/3 ns per tick.
    pluginhost::Timebase timebase{125, 3};
    bool with_icon = true;
};

class LoadedPlugIn {
public:
    // Loads the plug-in; `seed` fills the host storage before the plug-in initialises.
    explicit LoadedPlugIn(PlugInOptions options = {}, const std::function<void(pluginhost::PlugInStorage&)>& seed = {});

    pluginhost::Host& host() { return *host_; }
    pluginhost::ManualHostClock& clock() { return clock_; }
    pluginhost::PlugInStorage& storage() { return storage_; }
    splug_driver_ref driver() const { return host_->driver(); }
    const splug_driver_interface& calls() const { return host_->calls(); }
    const std::filesystem::path& module_path() const { return module_; }
    const std::filesystem::path& bundle_path() const { return bundle_; }

    // A symbol of the test variant.
    void* symbol(const char* name) const;

    // Host ticks for a duration in frames at `rate`.
    std::uint64_t ticks_for_frames(double frames, double rate) const;

private:
    testing::TempDir dir_{"sonmerith-audio"};
    pluginhost::ManualHostClock clock_;
    pluginhost::PlugInStorage storage_;
    std::filesystem::path bundle_;
    std::filesystem::path module_;
    std::unique_ptr<pluginhost::Host> host_;
};

// The module files the build produced.
std::filesystem::path built_module(Module module);

// Copies the plug-in's bundle with `module` into `directory` and answers the copied module's
// path. Each copy loads as a module of its own, with the plug-in's state as at load.
std::filesystem::path copy_bundle(const std::filesystem::path& directory, Module module, bool with_icon = true);

// Property addresses.
inline splug_property_address address(std::uint32_t selector, std::uint32_t scope = SPLUG_SCOPE_GLOBAL) {
    return {selector, scope, SPLUG_ELEMENT_MAIN};
}

// The text of a string property, or nothing when the read fails or is not a string.
std::optional<std::string> read_text(pluginhost::Host& host, splug_object_id object, std::uint32_t selector);

}  // namespace sonmerith::driver_test
