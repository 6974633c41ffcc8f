#pragma once

// The health of system-wide correction as the rest of the program reads it (command threads,
// the tray watcher, the watchdog, the exit handler): the last bridge fault, the engine
// degradation, the trim ceiling of the running engine and the peak meters. The bridges write
// them through bridge_health_writers.hpp.
//
// Every cell is a process-wide atomic private to bridge_health.cpp, read and written without
// locks. Relaxed ordering is enough: each cell is one value and publishes no other data. Any
// thread may call any of these; none waits.

#include "sonmerith/core/json_write.hpp"

#include <cstdint>
#include <optional>

namespace sonmerith::audio {

// ---- The last bridge fault ------------------------------------------------------------------

enum class BridgeFaultKind { UnsupportedRate };

// A rate the output device moved to and the virtual device cannot follow.
struct BridgeFaultInfo {
    BridgeFaultKind kind = BridgeFaultKind::UnsupportedRate;
    std::uint32_t rate_hz = 0;

    friend bool operator==(const BridgeFaultInfo&, const BridgeFaultInfo&) = default;
};

// {"kind": "unsupported_rate", "rate_hz": 192000}
core::JsonValue to_json(const BridgeFaultInfo& fault);

// Present while a fault is recorded.
std::optional<BridgeFaultInfo> systemwide_bridge_fault();

// ---- Engine degradation -----------------------------------------------------------------------

enum class EngineDegradation {
    RateRebuildFailed,   // the engine failed to rebuild after a rate change; held in bypass
    DefaultOutputMoved,  // twice in a row the default output was away from the virtual device
};

// "rate_rebuild_failed", "default_output_moved"; no degradation is null.
core::JsonValue to_json(EngineDegradation degradation);

// The recorded degradation, if any.
std::optional<EngineDegradation> systemwide_engine_degraded();

// The watchdog's observation, on each pass while correction is engaged: true when the system
// default output is the virtual device. True clears the strikes and a DefaultOutputMoved
// degradation; false, while no degradation holds, counts a strike, and the second consecutive
// one degrades to DefaultOutputMoved.
void systemwide_note_default_output(bool is_virtual);

// Consecutive observations of the default output away from the virtual device (wrapping).
std::uint8_t systemwide_moved_strikes();

// What starting or stopping a bridge does to the health: no fault, healthy, no strikes.
void reset_bridge_health();

// ---- Bypass-trim ceiling of the running engine ----------------------------------------------

double systemwide_bypass_trim_max_db();

// ---- Peak meters -------------------------------------------------------------------------------

// Each cell holds the largest absolute sample value since the last read, 1.0 = 0 dBFS.
struct MeterPeaks {
    float input_left = 0;
    float input_right = 0;
    float output_left = 0;
    float output_right = 0;

    friend bool operator==(const MeterPeaks&, const MeterPeaks&) = default;
};

// Exchanges each cell with 0, in cell order, and answers the previous values.
MeterPeaks take_meters() noexcept;

}  // namespace sonmerith::audio
