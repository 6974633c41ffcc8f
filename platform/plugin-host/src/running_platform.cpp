/*
 * Brings up the audio platform for the running program: each bundle in the plug-in folder is read,
 * loaded into a host and published to the simulated system. A bundle that fails at any step adds a
 * line to the problems list and is dropped, while the rest still load.
 */
#include "sonmerith/pluginhost/running_platform.hpp"

#include "sonmerith/pluginhost/plugin_bundle.hpp"

#include <fmt/format.h>

namespace sonmerith::pluginhost {

std::filesystem::path installed_plugins_dir() { return SONMERITH_SIM_PLUGINS_DIR; }

RunningAudioPlatform::RunningAudioPlatform(std::shared_ptr<hal::sim::System> system)
    : system_(std::move(system)), installed_(system_), clock_(system_->time()) {}

RunningAudioPlatform::~RunningAudioPlatform() {
    // Detached before the plug-ins go, because destroying their publications unplugs devices from
    // the system.
    system_->detach_state_file();
    plugins_.clear();
}

std::unique_ptr<RunningAudioPlatform> open_running_audio_platform(const std::filesystem::path& plugins_dir) {
    std::unique_ptr<RunningAudioPlatform> platform(new RunningAudioPlatform(hal::sim::System::for_running_program()));
    for (const auto& path : bundles_in(plugins_dir)) {
        const auto bundle = read_plugin_bundle(path);
        if (!bundle) {
            platform->problems_.push_back(bundle.error());
            continue;
        }
        // Created before the host, which is loaded with this entry's storage; the heap allocation
        // keeps its address when the pointer moves into the list.
        auto plugin = std::make_unique<RunningAudioPlatform::LoadedPlugIn>();
        auto host = Host::load(bundle->module, bundle->factory_symbol, platform->clock_, plugin->storage);
        if (!host) {
            platform->problems_.push_back(fmt::format("{}: {}", path.string(), host.error()));
            continue;
        }
        plugin->host = std::move(*host);
        auto publication = SimPublication::publish(*plugin->host, platform->system_);
        if (!publication) {
            platform->problems_.push_back(fmt::format("{}: {}", path.string(), publication.error()));
            continue;
        }
        plugin->publication = std::move(*publication);
        // Reached only once loading and publishing both worked, so listed entries have a host and
        // a publication.
        platform->plugins_.push_back(std::move(plugin));
    }
    // Listeners of the published devices (and of a default output that came back) have run
    // before the program looks.
    platform->system_->flush_notifications();
    return platform;
}

}  // namespace sonmerith::pluginhost
