#pragma once

// The built plug-in "SonmerithAudio", loaded by the stand-in audio server on a simulated
// system's clock and published into that system as "Sonmerith Audio" — the virtual output
// device as the audio layer finds it on the real platform.
//
// Each load works on a fresh copy of the built bundle: the plug-in keeps its state in the
// module, and a module stays loaded for the life of the process.
//
//   auto system = std::make_shared<hal::sim::System>();
//   testing::PublishedPlugIn plugin(system);    // throws std::runtime_error when it cannot
//   plugin.settle();                            // after asking the device for a new rate

#include "sonmerith/hal/sim/system.hpp"
#include "sonmerith/pluginhost/host.hpp"
#include "sonmerith/pluginhost/sim_publication.hpp"
#include "sonmerith/testing/temp_dir.hpp"

#include <memory>

namespace sonmerith::testing {

class PublishedPlugIn {
public:
    explicit PublishedPlugIn(const std::shared_ptr<hal::sim::System>& system);
    ~PublishedPlugIn();
    PublishedPlugIn(const PublishedPlugIn&) = delete;
    PublishedPlugIn& operator=(const PublishedPlugIn&) = delete;

    pluginhost::Host& host() { return *host_; }

    // Returns once the plug-in's deferred work and configuration changes are done.
    void settle() { host_->wait_until_idle(); }

private:
    TempDir dir_{"sonmerith-plugin"};
    pluginhost::TimeSourceClock clock_;
    pluginhost::PlugInStorage storage_;
    std::unique_ptr<pluginhost::Host> host_;
    std::unique_ptr<pluginhost::SimPublication> publication_;
};

}  // namespace sonmerith::testing
