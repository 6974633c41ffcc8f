#pragma once

// System-wide correction as the program runs it: the executor with NativeEffects, on the
// simulated audio system with the real plug-in as the virtual device (systemwide_rig.hpp).
//
// Two profiles whose levels are pure gains, so that the level of what the chosen output plays
// tells which profile runs at which intensity:
//   warm    intensity n plays n/20   (5 → 0.25, 8 → 0.40)
//   bright  intensity n plays n/40   (5 → 0.125, 8 → 0.20)
// Each test starts with no bridge, clean health cells, the aggregate-device bridge not
// selected, and an empty data directory; it ends with every bridge stopped.

#include "bridge/bridge_health_writers.hpp"
#include "captured_lines.hpp"
#include "drift/bridge_slot.hpp"
#include "drift/rate_rebuild.hpp"
#include "sonmerith/audio/direct_stop.hpp"
#include "sonmerith/audio/native_effects.hpp"
#include "sonmerith/audio/systemwide_executor.hpp"
#include "sonmerith/core/systemwide_state.hpp"
#include "sonmerith/testing/held_on_another_thread.hpp"
#include "sonmerith/testing/scoped_env.hpp"
#include "sonmerith/testing/systemwide_rig.hpp"
#include "sonmerith/testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace sonmerith::audio::test {

// The outputs and devices the rig offers, as the user interface would list them.
inline const std::vector<core::OutputSel> kAvailable = {
    {"builtin.out", 0, 1}, {"usb", 0, 1}, {"usb", 2, 3}, {"desk", 0, 1}};
inline const std::vector<std::string> kAvailableUids = {"builtin.out", "usb", "desk"};

using namespace std::chrono_literals;
// The drift bridge is the one these tests look inside.
using namespace sonmerith::audio::drift;
using Executor = SystemwideExecutor<NativeEffects>;

inline constexpr float kToneLevel = 0.5f;

using sonmerith::testing::gain_ladder;

using sonmerith::testing::HeldOnAnotherThread;

class SystemwideRigTest : public ::testing::Test {
protected:
    SystemwideRigTest() {
        reset_bridge_health();
        reset_meters();
        std::filesystem::create_directories(profiles_dir);
        sonmerith::testing::write_gain_profile(profile_file("warm"), gain_ladder(1.0f / 20));
        sonmerith::testing::write_gain_profile(profile_file("bright"), gain_ladder(1.0f / 40));
    }

    void TearDown() override {
        stop_systemwide();
        wait_for_rate_rebuilds();
        rig.settle();
        reset_bridge_health();
    }

    std::filesystem::path profile_file(std::string_view id) const {
        return profiles_dir / (std::string(id) + ".sonmerith");
    }

    Executor load_executor() { return Executor::load(effects, 5, lines.sink()); }

    bool drift_bridge_running() { return *drift_bridge_slot().lock_anyway() != nullptr; }

    // The settings file as the next start would read it; nothing when there is none.
    std::optional<core::SystemwideSettings> saved_settings() const {
        std::ifstream in(data_dir / "systemwide.json", std::ios::binary);
        if (!in) return std::nullopt;
        std::ostringstream text;
        text << in.rdbuf();
        auto parsed = core::parse_settings_file(text.str());
        if (!parsed) return std::nullopt;
        return *parsed;
    }

    // Lets sound flow for `duration`, then the level one output channel played over the last
    // quarter second of it, as a fraction of the tone's level: the gain of the correction in the
    // way, or 0 where nothing played.
    double gain_on(hal::ObjectId device, std::uint32_t channel, std::chrono::milliseconds duration = 600ms) {
        return rig.listen(duration).rms(device, channel, 12000) / sonmerith::testing::sine_rms(kToneLevel);
    }

    testing::ScopedEnv legacy_unset{"SONMERITH_SYSTEMWIDE_LEGACY", std::nullopt};
    sonmerith::testing::SystemwideSimRig rig;
    sonmerith::testing::TempDir home{"sonmerith-systemwide"};
    std::filesystem::path data_dir = home / "Sonmerith";
    std::filesystem::path profiles_dir = home / "profiles";
    CapturedLines lines;
    NativeEffects effects{data_dir, profiles_dir, lines.sink()};
};

}  // namespace sonmerith::audio::test
