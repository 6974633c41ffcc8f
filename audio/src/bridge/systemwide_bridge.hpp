#pragma once

// What a system-wide bridge offers the effects, whichever way it carries the sound: the drift
// bridge (drift::bridge(), the default) or the aggregate-device bridge (aggregate::bridge(),
// asked for with SONMERITH_SYSTEMWIDE_LEGACY). Each kind keeps its one running bridge in a
// process-wide slot; these adapters are stateless doors to it.
//
// Every operation takes the bridge's slot for its whole run (the caller holds the executor's
// lock first), except liveness, which only tries it. None is called from a device callback.

#include "sonmerith/audio/bridge_liveness.hpp"
#include "sonmerith/audio/line_sink.hpp"
#include "sonmerith/audio/live_param.hpp"
#include "sonmerith/core/audio_error.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace sonmerith::audio {

// Where and what a bridge plays.
struct BridgeStart {
    std::string_view output_uid;
    std::uint16_t left_channel = 0;  // 0-based channels of the output device
    std::uint16_t right_channel = 1;
    std::optional<std::string> profile_path;  // none: no correction engine
    std::int32_t intensity = 1;               // clamped to 1..10
    bool switch_default = false;              // make the virtual device the default output
};

class SystemwideBridge {
public:
    virtual ~SystemwideBridge() = default;

    // Starts the bridge; `log` receives its diagnostic lines for as long as it runs. A failed
    // start leaves nothing behind and the default output as it was.
    virtual std::expected<void, core::AudioError> start(const BridgeStart& request, LineSink log) const = 0;
    // Drops the running bridge, if any: the default output goes back to the device saved at
    // start; the trim ceiling is cleared. Never fails.
    virtual void stop() const = 0;
    // Remembers the value for later engines and hands it to the running engine.
    virtual std::expected<void, core::AudioError> set_live_param(const LiveParam& param) const = 0;
    // Loads another profile into the running bridge without stopping the sound.
    virtual std::expected<void, core::AudioError> swap_profile(const std::string& path,
                                                               std::int32_t intensity) const = 0;
    // Whether the running bridge still carries sound; never waits for the slot.
    virtual BridgeLiveness liveness() const = 0;
};

namespace drift {
const SystemwideBridge& bridge();
}  // namespace drift

namespace aggregate {
const SystemwideBridge& bridge();
}  // namespace aggregate

// True when SONMERITH_SYSTEMWIDE_LEGACY is "1" or "true" in any mix of ASCII case; false when
// it is unset, anything else, or not valid text. Read afresh on every call.
bool use_legacy_systemwide();

// The bridge the environment selects now: the aggregate-device bridge when
// use_legacy_systemwide(), else the drift bridge.
const SystemwideBridge& selected_bridge();

}  // namespace sonmerith::audio
