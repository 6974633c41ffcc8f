/*
 * Loads a private copy of the plug-in bundle into a host and publishes that host into the
 * simulated system. Loading comes first because publishing works on the loaded host; a failure in
 * either step throws with the reason it returned.
 */
#include "sonmerith/testing/published_plugin.hpp"

#include <filesystem>
#include <stdexcept>

namespace sonmerith::testing {
namespace {

// A copy of the built bundle in `directory`: a module file the process has not loaded yet.
std::filesystem::path copy_plugin_bundle(const std::filesystem::path& directory) {
    // <bundle>/Contents/Linux/SonmerithAudio.so
    const std::filesystem::path built = SONMERITH_AUDIO_MODULE;
    // Three steps up from <bundle>/Contents/Linux/SonmerithAudio.so is <bundle>. The whole bundle
    // is copied, not just the module.
    const std::filesystem::path built_bundle = built.parent_path().parent_path().parent_path();
    const std::filesystem::path bundle = directory / built_bundle.filename();
    std::filesystem::copy(built_bundle, bundle, std::filesystem::copy_options::recursive);
    return bundle / "Contents" / "Linux" / built.filename();
}

}  // namespace

PublishedPlugIn::PublishedPlugIn(const std::shared_ptr<hal::sim::System>& system) : clock_(system->time()) {
    auto loaded = pluginhost::Host::load(copy_plugin_bundle(dir_.path()), "SonmerithAudio_Create", clock_, storage_);
    if (!loaded) throw std::runtime_error("loading the plug-in: " + loaded.error());
    host_ = std::move(*loaded);
    auto published = pluginhost::SimPublication::publish(*host_, system);
    if (!published) throw std::runtime_error("publishing the plug-in: " + published.error());
    publication_ = std::move(*published);
}

// The publication was made from the host, so it goes first. The copied bundle is deleted last,
// since dir_ is declared before the other members.
PublishedPlugIn::~PublishedPlugIn() {
    publication_.reset();
    host_.reset();
}

}  // namespace sonmerith::testing
