#pragma once

// The plug-in "SonmerithAudio", loaded by the stand-in audio server on the system's clock and
// published into the system as "Sonmerith Audio". Each load works on a fresh copy of the
// module: the plug-in keeps its state in the module, and a module stays loaded for the life of
// the process.

#include "sonmerith/hal/sim/system.hpp"
#include "sonmerith/pluginhost/host.hpp"
#include "sonmerith/pluginhost/sim_publication.hpp"
#include "sonmerith/testing/temp_dir.hpp"

#include <filesystem>
#include <memory>
#include <stdexcept>

namespace sonmerith::audio::test {

class PublishedPlugIn {
public:
    explicit PublishedPlugIn(const std::shared_ptr<hal::sim::System>& system) : clock_(system->time()) {
        const std::filesystem::path built(SONMERITH_AUDIO_MODULE);
        const auto bundle = built.parent_path().parent_path().parent_path();
        std::filesystem::copy(bundle, dir_ / "SonmerithAudio.driver", std::filesystem::copy_options::recursive);
        auto host = pluginhost::Host::load(dir_ / "SonmerithAudio.driver" / "Contents" / "Linux" / built.filename(),
                                           "SonmerithAudio_Create", clock_, storage_);
        if (!host) throw std::runtime_error(host.error());
        host_ = std::move(*host);
        auto publication = pluginhost::SimPublication::publish(*host_, system);
        if (!publication) throw std::runtime_error(publication.error());
        publication_ = std::move(*publication);
    }
    ~PublishedPlugIn() {
        publication_.reset();
        host_.reset();
    }
    PublishedPlugIn(const PublishedPlugIn&) = delete;
    PublishedPlugIn& operator=(const PublishedPlugIn&) = delete;

    // Returns once the plug-in's deferred work and configuration changes are done.
    void settle() { host_->wait_until_idle(); }

private:
    sonmerith::testing::TempDir dir_{"sonmerith-plugin"};
    pluginhost::TimeSourceClock clock_;
    pluginhost::PlugInStorage storage_;
    std::unique_ptr<pluginhost::Host> host_;
    std::unique_ptr<pluginhost::SimPublication> publication_;
};

}  // namespace sonmerith::audio::test
