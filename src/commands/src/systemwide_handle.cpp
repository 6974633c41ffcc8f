/*
 * Reads the systemwide switch, takes the executor's lock in a refusing and an unconditional form,
 * and keeps the last bridge fault. The fault has a mutex of its own, so it can be read or written
 * whether or not the caller holds the executor.
 */
#include "sonmerith/commands/systemwide_handle.hpp"

#include "sonmerith/core/env.hpp"
#include "sonmerith/core/systemwide_flag.hpp"

namespace sonmerith::commands {

LastBridgeFault LAST_BRIDGE_FAULT;

bool systemwide_flag_on() {
    const std::optional<std::string> value = core::env_text("SONMERITH_SYSTEMWIDE");
    // An unset variable goes in as nullopt, apart from one set to some text. The view points into
    // value, which outlives the call.
    return core::resolve_systemwide_flag(value ? std::optional<std::string_view>(*value) : std::nullopt, false);
}

std::expected<ExecutorGuard, std::string> lock(const SystemwideHandle& handle) {
    auto guard = handle.mutex().lock();
    if (!guard) return std::unexpected(std::string(kLockPoisonedText));
    return std::move(*guard);
}

ExecutorGuard lock_anyway(const SystemwideHandle& handle) { return handle.mutex().lock_anyway(); }

std::optional<audio::BridgeFaultInfo> last_bridge_fault() {
    std::lock_guard guard(LAST_BRIDGE_FAULT.mutex);
    return LAST_BRIDGE_FAULT.fault;
}

void record_bridge_fault(audio::BridgeFaultInfo fault) {
    std::lock_guard guard(LAST_BRIDGE_FAULT.mutex);
    LAST_BRIDGE_FAULT.fault = fault;
}

void clear_last_bridge_fault() {
    std::lock_guard guard(LAST_BRIDGE_FAULT.mutex);
    LAST_BRIDGE_FAULT.fault.reset();
}

}  // namespace sonmerith::commands
