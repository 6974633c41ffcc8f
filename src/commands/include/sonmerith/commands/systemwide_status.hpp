#pragma once

// The record every system-wide change answers: a copy of the executor's state taken under its
// lock; the profile change's outcome; the bridge's level meters.

#include "sonmerith/audio/bridge_health.hpp"
#include "sonmerith/audio/systemwide_executor.hpp"
#include "sonmerith/commands/systemwide_handle.hpp"
#include "sonmerith/core/json_write.hpp"
#include "sonmerith/core/output_resolution.hpp"
#include "sonmerith/core/routing.hpp"
#include "sonmerith/core/systemwide_state.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

namespace sonmerith::commands {

struct SystemwideStatus {
    bool flag_enabled = false;
    bool is_engaged = false;
    core::RoutingState routing;
    std::int32_t intensity = 5;
    bool bypass = false;
    bool mono = false;
    float output_gain_db = 0;
    bool dim = false;
    double dim_amount_db = -20.0;
    double bypass_trim_db = 0;
    double bypass_trim_max_db = 0;  // the running engine's ceiling; 0 while not running
    bool mute = false;
    std::optional<audio::EngineDegradation> engine_degraded;  // only while running
    std::optional<audio::BridgeFaultInfo> last_bridge_fault;
    core::SystemwideState state;
    audio::ProfileOutputs profile_outputs;
};

// The keys in the order of the fields above, one for each field; floats that are not finite as
// null; the profile outputs by ascending byte order of their ids.
core::JsonValue to_json(const SystemwideStatus& status);

// Every live value into its field of the status.
void store_live_values(SystemwideStatus& status, const audio::LiveValues& live);

// The key under which to_json writes the field a live value of this kind goes to.
std::string_view status_key(const audio::LiveParam& param);

struct SelectProfileOutcome {
    core::OutputResolution resolution;
    SystemwideStatus status;
};
// {"resolution": …, "status": …}
core::JsonValue to_json(const SelectProfileOutcome& outcome);

// The largest absolute sample per side since the previous read, linear (1.0 = full scale).
struct SystemwideMeters {
    float in_l = 0;
    float in_r = 0;
    float out_l = 0;
    float out_r = 0;
};
core::JsonValue to_json(const SystemwideMeters& meters);

// The copy, by a holder of the executor's lock. Asks the audio layer for the trim ceiling and
// the degradation only while running.
SystemwideStatus snapshot(const Executor& executor);

// Reads and resets the four peak cells; no lock.
SystemwideMeters take_systemwide_meters();

}  // namespace sonmerith::commands
