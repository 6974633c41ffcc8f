#pragma once

// The small shared cells through which the system-wide bridges (audio threads, the
// rate-rebuild thread) report to the rest of the program (command threads, the tray watcher,
// the exit handler), and the operations that read and reset them.
//
// Every cell is a process-wide atomic private to bridge_health.cpp, read and written without
// locks, only through the functions below. Relaxed ordering is enough: each cell is one value
// and publishes no other data. Audio callbacks touch only the meters, through raise_meter,
// which never waits. Any thread may call any of these.

#include "sonmerith/core/json_write.hpp"

#include <cstddef>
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
// The rate is rounded half away from zero and limited to 0..4294967295 (not-a-number: 0).
void record_unsupported_rate(double new_rate_hz);
void clear_bridge_fault();

// ---- Engine degradation -----------------------------------------------------------------------

enum class EngineDegradation {
    RateRebuildFailed,   // the engine failed to rebuild after a rate change; held in bypass
    DefaultOutputMoved,  // twice in a row the default output was away from the virtual device
};

// "rate_rebuild_failed", "default_output_moved"; no degradation is null.
core::JsonValue to_json(EngineDegradation degradation);

// The recorded degradation, if any.
std::optional<EngineDegradation> systemwide_engine_degraded();
// Nothing sets the cell back to healthy. The strike count is left as it is.
void set_engine_degradation(std::optional<EngineDegradation> degradation);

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

// Kept in hundredths of a dB, 0..300; 0 without an engine.
// From the engine's own ceiling in dB: limited to 0..3 dB, times 100 as a 32-bit float,
// rounded half away from zero; not-a-number gives 0.
void set_trim_ceiling_db(double ceiling_db);
void clear_trim_ceiling();
double systemwide_bypass_trim_max_db();

// ---- Peak meters -------------------------------------------------------------------------------

enum class MeterCell : std::size_t { InputLeft, InputRight, OutputLeft, OutputRight };

// Each cell holds the largest absolute sample value since the last read, 1.0 = 0 dBFS.
struct MeterPeaks {
    float input_left = 0;
    float input_right = 0;
    float output_left = 0;
    float output_right = 0;

    friend bool operator==(const MeterPeaks&, const MeterPeaks&) = default;
};

// For the bridge callbacks, with the largest absolute value of a block: stored when finite and
// larger than the cell's value. Comparison and store are two atomic steps, not one atomic
// maximum: a take that falls between them may be undone, and the old peak shows once more.
void raise_meter(MeterCell cell, float peak) noexcept;
// Starting a bridge sets all four cells to 0.
void reset_meters() noexcept;
// Exchanges each cell with 0, in cell order, and answers the previous values.
MeterPeaks take_meters() noexcept;

}  // namespace sonmerith::audio
