#pragma once

// A simulated audio system, on the manual clock, in which system-wide correction runs as it
// would on a real machine: the virtual output device "Sonmerith Audio" is the SonmerithAudio
// plug-in itself, loaded by the plug-in host from a fresh copy of its bundle (so that every
// rig gets a plug-in with fresh state) and published into the system.
//
// Devices in system order, all at 48 kHz:
//   builtin  "Built-in Output"       2 outputs, the default output at the start
//   mic      "Built-in Microphone"   1 input
//   usb      "USB Audio"             2 inputs, 4 outputs
//   desk     "Desk Speakers"         2 outputs
//   virtual  "Sonmerith Audio"       the plug-in (published last)
// Every output channel is recorded (see listen).
//
// The rig installs the system as the audio platform for its lifetime. Whatever a test
// started on it (bridges, rate-rebuild threads) must be stopped before the rig goes.

#include "sonmerith/hal/hal.hpp"
#include "sonmerith/hal/sim/system.hpp"
#include "sonmerith/pluginhost/host.hpp"
#include "sonmerith/testing/published_plugin.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sonmerith::testing {

inline constexpr double kRigRate = 48000.0;

class SystemwideSimRig {
public:
    SystemwideSimRig();
    ~SystemwideSimRig();
    SystemwideSimRig(const SystemwideSimRig&) = delete;
    SystemwideSimRig& operator=(const SystemwideSimRig&) = delete;

    hal::sim::System& system() { return *system_; }
    pluginhost::Host& host() { return plugin_->host(); }

    hal::ObjectId builtin = hal::no_object;
    hal::ObjectId mic = hal::no_object;
    hal::ObjectId usb = hal::no_object;
    hal::ObjectId desk = hal::no_object;
    hal::ObjectId virtual_device = hal::no_object;

    // The UID of the system's default output now; nothing when there is none.
    std::optional<std::string> default_output_uid() const;

    // Lets the plug-in host finish what the plug-in asked of it (rate changes) and the
    // system's listeners run.
    void settle();

    // Plays a sine of `level` on both channels to whatever device is the default output, as
    // any application would, for `seconds` (then silence).
    void play_tone(double frequency, float level, double seconds);

    // What the outputs played while `duration` of simulated time passes (see Heard).
    class Heard;
    Heard listen(std::chrono::nanoseconds duration);

private:
    std::shared_ptr<hal::sim::System> system_;
    hal::ScopedBackend installed_;
    std::unique_ptr<PublishedPlugIn> plugin_;
};

// What every output channel of the rig played during one stretch of simulated time, from the
// first cycle it played in that stretch on. A device that did not play is silent; one that
// stopped during the stretch is not told apart from one that played to its end, so listen
// while nothing starts or stops.
class SystemwideSimRig::Heard {
public:
    // The root mean square over the last `frames` frames the channel played; 0 when it played
    // nothing.
    double rms(hal::ObjectId device, std::uint32_t channel, std::size_t frames) const;

private:
    friend class SystemwideSimRig;
    struct Channel {
        hal::ObjectId device;
        std::uint32_t channel;
        std::vector<float> samples;
    };
    std::vector<Channel> channels_;
};

// A correction profile at 48 kHz whose levels are pure gains: intensity n (1..10) multiplies
// both channels by `level_gains[n - 1]`, without headroom or makeup, so that what comes out
// tells which profile and which level played.
void write_gain_profile(const std::filesystem::path& path, const std::vector<float>& level_gains);

// The gains step, 2 × step, … 10 × step for levels 1 to 10: each profile and level its own level.
inline std::vector<float> gain_ladder(float step) {
    std::vector<float> gains;
    for (int level = 1; level <= 10; ++level) gains.push_back(step * static_cast<float>(level));
    return gains;
}

// The RMS of a sine of amplitude `level`.
inline double sine_rms(float level) { return static_cast<double>(level) / 1.4142135623730951; }

}  // namespace sonmerith::testing
