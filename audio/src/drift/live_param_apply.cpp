/*
 * Applies one control value while holding the bridge slot from the first check to the end, which
 * the engine handover requires of its caller. The value is normally stored and pushed to the
 * current engine. When bypass goes off after a failed rebuild, a new engine is built and handed
 * over instead.
 */
#include "drift/live_param_apply.hpp"

#include "bridge/bridge_health_writers.hpp"
#include "drift/bridge_slot.hpp"
#include "drift/hot_swap.hpp"
#include "sonmerith/core/float_text.hpp"
#include "sonmerith/core/numbers.hpp"
#include "sonmerith/core/overloaded.hpp"

#include <fmt/format.h>

namespace sonmerith::audio::drift {
namespace {

// Leaving bypass after a failed rate rebuild: the engine held in bypass was built for the old
// rate, so a new one is built for the output's rate now.
std::expected<void, core::AudioError> rebuild_out_of_bypass(DriftBridge& bridge) {
    if (!bridge.profile_path) {
        return std::unexpected(
            core::AudioError::device("no correction profile is loaded — re-engage systemwide to rebuild"));
    }
    const double rate = nominal_rate_or_48k(bridge.output_device);
    // A failure here returns before the bridge has changed, so the old engine stays in place and
    // the next attempt starts from the same state.
    auto engine = build_engine(bridge.profile_path, bridge.live.intensity, rate);
    if (!engine) {
        return std::unexpected(
            core::AudioError::device(fmt::format("correction could not rebuild at {} Hz ({})",
                                                 core::round_half_away<std::int64_t>(rate), display(engine.error()))));
    }
    // Pushed before the handover, so the first block the new engine plays already has the
    // remembered values.
    push_live_values(engine->get(), bridge.live);
    hand_over_engine(bridge, std::move(*engine));
    bridge.rate = rate;
    set_engine_degradation(std::nullopt);
    bridge.log(fmt::format("[sonmerith drift] correction rebuilt at {} Hz", core::plain_decimal_text(rate)));
    return {};
}

}  // namespace

std::expected<void, core::AudioError> apply_live_param(const LiveParam& param) {
    auto slot = drift_bridge_slot().lock_anyway();
    if (!*slot) return std::unexpected(core::AudioError::device("systemwide drift bridge not running"));
    DriftBridge& bridge = **slot;
    bridge.release_parked_engines();
    // Null for a bridge without an engine; the value is then still stored.
    SonmerithEngine* const engine = bridge.engine();

    if (bypass_off_after_failed_rebuild(bridge.live, param)) return rebuild_out_of_bypass(bridge);
    store_and_push(bridge.live, engine, param);
    return {};
}

}  // namespace sonmerith::audio::drift
