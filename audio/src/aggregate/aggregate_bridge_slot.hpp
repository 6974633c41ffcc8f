#pragma once

// The running aggregate-device bridge and the process-wide slot that holds it, shared by
// start/stop/live values (aggregate_bridge.cpp) and the rate rebuild
// (aggregate_bridge_rebuild.cpp).

#include "aggregate/aggregate_bridge_callback.hpp"
#include "bridge/engine_handle.hpp"
#include "sonmerith/audio/live_values.hpp"
#include "sonmerith/core/poisonable.hpp"
#include "sonmerith/hal/types.hpp"
#include "sonmerith_engine.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

namespace sonmerith::audio::aggregate {

struct Bridge {
    std::optional<std::string> profile_file;
    std::optional<hal::ObjectId> saved_default_output;
    hal::ObjectId virtual_device = hal::no_object;  // the default output while the bridge runs
    std::unique_ptr<BridgeState> state;
    // Owns the engine that state->engine points at; both change together, only while the
    // callback is stopped.
    EngineHandle engine;
    hal::IoProcId callback_id = hal::no_io_proc;
    bool listening = false;  // the rate listener is registered
    hal::ObjectId aggregate = hal::no_object;
    double rate = 0;

    // The live values last pushed to the engine, for every engine built later.
    LiveValues live;
};

using BridgeSlot = core::Poisonable<std::optional<Bridge>>;

// The one slot of this bridge; never destroyed, so that no exit-time destructor frees what a
// still running callback uses.
BridgeSlot& bridge_slot();

inline constexpr hal::PropertyAddress kNominalRate{hal::selector::nominal_rate, hal::scope::global, hal::main_element};
inline constexpr double kFallbackRate = 48000.0;
inline constexpr std::chrono::milliseconds kSwapPause{50};

// The aggregate's nominal rate; 48000 when it cannot be read or is not above 0.
double aggregate_rate(hal::ObjectId aggregate);

enum class EngineLoadFailure { PathHasNul, ProfileFailedToLoad };

// A new engine for `rate` with the profile loaded, or why not.
std::expected<EngineHandle, EngineLoadFailure> load_engine(const std::string& profile_path, double rate);

// Replaces the callback's engine (the old one is freed). The callback must be stopped.
void install_engine(Bridge& bridge, EngineHandle engine);

// One diagnostic line to the bridge's sink. Whatever the sink throws is swallowed: the line
// is lost, but neither the rebuild thread nor a command stops half-way because of it.
inline void write_line(const Bridge& bridge, const std::string& line) noexcept {
    try {
        if (bridge.state->log) bridge.state->log(line);
    } catch (...) {
        // A line that cannot be written is lost.
    }
}

// The rate as the diagnostic lines and messages write it: 44100, 44100.5.
std::string rate_text(double rate);

}  // namespace sonmerith::audio::aggregate
