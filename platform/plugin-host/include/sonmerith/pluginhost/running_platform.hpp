#pragma once

// The audio platform of a running program — `sonmerith`, the command harness and
// `sonmerith-audiocheck` alike — as the operating system would hand it over:
//
// - the simulated audio system of hal::sim::System::for_running_program(): the rig of the JSON
//   file named by SONMERITH_SIM_AUDIO, else the built-in rig, on the real-time clock, with the
//   state file in which every process on that rig keeps the default output and the rates;
// - installed as the audio platform of the process (hal::backend());
// - every plug-in bundle installed in the plug-ins folder loaded by the plug-in host and its
//   devices published into the system, so that "Sonmerith Audio" (`sonmerith.audio`) is there
//   exactly when the plug-in is installed. A default output that an earlier process left on it
//   comes back when it is published (the system keeps the stored default until then).
//
// The plug-ins folder stands in for the system's fixed folder of audio server plug-ins: a build
// setting (CMake SONMERITH_SIM_PLUGINS_DIR), by default the build's own driver/ folder with the
// bundle it builds. It is deliberately not read from the environment: whatever is installed
// there runs inside the program.
//
// Each program hosts its own copy of the plug-in, which lives as long as the program. When the
// platform closes, the state file is detached first, so the virtual device leaving with the
// program never reaches other processes as a move of the default output — just as a program
// that ends leaves the audio server's devices where they are.

#include "sonmerith/hal/hal.hpp"
#include "sonmerith/hal/sim/system.hpp"
#include "sonmerith/pluginhost/host.hpp"
#include "sonmerith/pluginhost/plugin_storage.hpp"
#include "sonmerith/pluginhost/sim_publication.hpp"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace sonmerith::pluginhost {

// Where the installed plug-in bundles are (the build setting above).
std::filesystem::path installed_plugins_dir();

class RunningAudioPlatform {
public:
    ~RunningAudioPlatform();
    RunningAudioPlatform(const RunningAudioPlatform&) = delete;
    RunningAudioPlatform& operator=(const RunningAudioPlatform&) = delete;

    hal::sim::System& system() { return *system_; }
    // One text per bundle that could not be loaded or published (which, and why); the devices of
    // the others are published all the same. The caller decides whether to show them.
    const std::vector<std::string>& problems() const { return problems_; }

private:
    friend std::unique_ptr<RunningAudioPlatform> open_running_audio_platform(const std::filesystem::path&);

    // One loaded plug-in; the publication goes before its host.
    struct LoadedPlugIn {
        PlugInStorage storage;
        std::unique_ptr<Host> host;
        std::unique_ptr<SimPublication> publication;
        ~LoadedPlugIn() {
            publication.reset();
            host.reset();
        }
    };

    explicit RunningAudioPlatform(std::shared_ptr<hal::sim::System> system);

    std::shared_ptr<hal::sim::System> system_;
    hal::ScopedBackend installed_;
    TimeSourceClock clock_;
    std::vector<std::unique_ptr<LoadedPlugIn>> plugins_;
    std::vector<std::string> problems_;
};

// Opens the platform described above and installs it for the calling process, with the plug-ins
// found in `plugins_dir`. Never fails: without plug-ins there is simply no virtual device.
std::unique_ptr<RunningAudioPlatform> open_running_audio_platform(
    const std::filesystem::path& plugins_dir = installed_plugins_dir());

}  // namespace sonmerith::pluginhost
