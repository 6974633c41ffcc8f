#pragma once

// How the bridges (control threads, the rate-rebuild threads and, for the meters, the audio
// callbacks) write the health that bridge_health.hpp reads. Lock-free; raise_meter never waits
// and is the only one an audio callback calls.

#include "sonmerith/audio/bridge_health.hpp"

#include <cstddef>
#include <optional>

namespace sonmerith::audio {

// The rate is rounded half away from zero and limited to 0..4294967295 (not-a-number: 0).
void record_unsupported_rate(double new_rate_hz);
void clear_bridge_fault();

// Nothing sets the cell back to healthy. The strike count is left as it is.
void set_engine_degradation(std::optional<EngineDegradation> degradation);

// The trim ceiling is kept in hundredths of a dB, 0..300. From the engine's own ceiling in dB:
// limited to 0..3 dB, times 100 as a 32-bit float, rounded half away from zero; not-a-number
// gives 0.
void set_trim_ceiling_db(double ceiling_db);
void clear_trim_ceiling();

enum class MeterCell : std::size_t { InputLeft, InputRight, OutputLeft, OutputRight };

// For the bridge callbacks, with the largest absolute value of a block: stored when finite and
// larger than the cell's value. Comparison and store are two atomic steps, not one atomic
// maximum: a take that falls between them may be undone, and the old peak shows once more.
void raise_meter(MeterCell cell, float peak) noexcept;
// Starting a bridge sets all four cells to 0.
void reset_meters() noexcept;

}  // namespace sonmerith::audio
