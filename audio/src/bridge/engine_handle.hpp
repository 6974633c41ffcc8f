#pragma once

// The correction engines the bridges build, and the one way live values reach an engine.
//
// Control threads only: an engine is created, configured and destroyed here; a device
// callback only ever processes with one it was handed.

#include "sonmerith/audio/live_param.hpp"
#include "sonmerith/audio/live_values.hpp"
#include "sonmerith_engine.h"

#include <cstdint>
#include <memory>

namespace sonmerith::audio {

struct EngineDeleter {
    void operator()(SonmerithEngine* engine) const noexcept;
};
// An engine no device callback can reach: the control side's to configure or destroy.
using EngineHandle = std::unique_ptr<SonmerithEngine, EngineDeleter>;

// A new engine for `rate_hz` (as a 32-bit float), counted until its handle frees it.
EngineHandle create_engine(double rate_hz);

// Engines create_engine made that are not destroyed yet: those of the running bridge,
// published or parked. 0 whenever no bridge runs.
std::uint64_t bridge_engines_alive();

// Hands every value to the engine, in the variant's order (live_params): what each engine a
// bridge builds after its start receives. A null engine takes nothing.
void push_live_values(SonmerithEngine* engine, const LiveValues& live);

// Stores the value into `live` (see store) and hands what was stored to the engine (null:
// stored only). The engine's setters take effect from its next block.
void store_and_push(LiveValues& live, SonmerithEngine* engine, const LiveParam& param);

// Both bridges' rule for bypass turned off while a rate rebuild that failed leaves the signal
// passing through uncorrected: bypass is stored as off and the caller rebuilds the correction
// instead of handing the value to an engine (true). Any other value, or any other time: false,
// and nothing is stored.
bool bypass_off_after_failed_rebuild(LiveValues& live, const LiveParam& param);

}  // namespace sonmerith::audio
