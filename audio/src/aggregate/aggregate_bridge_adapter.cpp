// The aggregate-device bridge as the effects see it: a stateless SystemwideBridge over the free
// functions that start, stop and tune the one bridge in the aggregate slot.

#include "aggregate/aggregate_bridge.hpp"
#include "bridge/systemwide_bridge.hpp"

#include <utility>

namespace sonmerith::audio::aggregate {
namespace {

class AggregateBridgeAdapter final : public SystemwideBridge {
public:
    std::expected<void, core::AudioError> start(const BridgeStart& request, LineSink log) const override {
        return start_bridge(request.output_uid, request.left_channel, request.right_channel, request.profile_path,
                            request.intensity, request.switch_default, std::move(log));
    }
    void stop() const override { stop_bridge(); }
    std::expected<void, core::AudioError> set_live_param(const LiveParam& param) const override {
        return apply_live_param(param);
    }
    std::expected<void, core::AudioError> swap_profile(const std::string&, std::int32_t) const override {
        return std::unexpected(core::AudioError::device("legacy systemwide bridge has no hot-swap"));
    }
    // This bridge reports no liveness: it is reverted only when its output device disappears.
    BridgeLiveness liveness() const override { return BridgeLiveness::Undetermined; }
};

}  // namespace

const SystemwideBridge& bridge() {
    static const AggregateBridgeAdapter adapter;
    return adapter;
}

}  // namespace sonmerith::audio::aggregate
