// The drift bridge as the effects see it: a stateless SystemwideBridge over the free functions
// that start, stop, tune and swap the one bridge in the drift slot.

#include "bridge/systemwide_bridge.hpp"
#include "drift/bridge_slot.hpp"
#include "drift/drift_bridge.hpp"
#include "drift/hot_swap.hpp"
#include "drift/live_param_apply.hpp"

#include <utility>

namespace sonmerith::audio::drift {
namespace {

class DriftBridgeAdapter final : public SystemwideBridge {
public:
    std::expected<void, core::AudioError> start(const BridgeStart& request, LineSink log) const override {
        return start_bridge(request.output_uid, request.left_channel, request.right_channel, request.profile_path,
                            request.intensity, request.switch_default, std::move(log));
    }
    void stop() const override { stop_bridge(); }
    std::expected<void, core::AudioError> set_live_param(const LiveParam& param) const override {
        return apply_live_param(param);
    }
    std::expected<void, core::AudioError> swap_profile(const std::string& path, std::int32_t intensity) const override {
        return drift::swap_profile(path, intensity);
    }
    BridgeLiveness liveness() const override { return slot_liveness(drift_bridge_slot()); }
};

}  // namespace

const SystemwideBridge& bridge() {
    static const DriftBridgeAdapter adapter;
    return adapter;
}

}  // namespace sonmerith::audio::drift
