#include "drift/hot_swap.hpp"

#include "bridge/bridge_health_writers.hpp"
#include "drift/bridge_slot.hpp"
#include "sonmerith/hal/hal.hpp"

#include <atomic>

namespace sonmerith::audio::drift {

void hand_over_engine(DriftBridge& bridge, EngineHandle next) {
    ConsumerState& consumer = *bridge.consumer;
    // The count is read after the exchange, both sequentially consistent like the callback's
    // count and load: a call counted after this read loads the new engine, so only calls up to
    // `count` can hold the old one, and calls on one device never overlap. Read before the
    // exchange instead, the count could be overtaken by calls that still load the old engine.
    EngineHandle old(consumer.engine.exchange(next.release(), std::memory_order_seq_cst));
    const std::uint64_t count = consumer.callback_count.load(std::memory_order_seq_cst);
    if (!old) return;
    if (!bridge.output_running) return;  // stopped callbacks hold nothing; `old` goes now

    const auto moved_past = [&] { return consumer.callback_count.load(std::memory_order_seq_cst) >= count + 2; };
    for (int poll = 0; poll < kSwapPolls && !moved_past(); ++poll) hal::sleep_for(kSwapPollInterval);
    if (moved_past()) return;
    bridge.parked_engines.push_back({std::move(old), count});
}

std::expected<void, core::AudioError> swap_profile(const std::string& path, std::int32_t intensity) {
    auto slot = drift_bridge_slot().lock_anyway();
    if (!*slot) return std::unexpected(core::AudioError::swap_unavailable("systemwide drift bridge not running"));
    DriftBridge& bridge = **slot;
    bridge.release_parked_engines();
    if (bridge.engine() == nullptr) {
        return std::unexpected(core::AudioError::swap_unavailable("drift bridge is passthrough (no engine to swap)"));
    }

    LiveValues values = bridge.live;
    values.intensity = intensity_level(intensity);
    if (bridge.profile_path != path) start_another_profile(values);

    auto engine = build_engine(path, values.intensity, bridge.rate);
    if (!engine) return std::unexpected(engine.error());
    push_live_values(engine->get(), values);
    hand_over_engine(bridge, std::move(*engine));

    bridge.live.intensity = values.intensity;
    bridge.live.bypass_trim_db = values.bypass_trim_db;
    bridge.profile_path = path;
    set_engine_degradation(std::nullopt);
    return {};
}

}  // namespace sonmerith::audio::drift
