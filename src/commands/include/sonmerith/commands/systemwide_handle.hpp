#pragma once

// The one system-wide executor of the program behind its mutex, the switch that gates the
// changing operations, and the process-wide record of the last bridge fault.
//
// Lock order: SystemwideHandle, then LAST_BRIDGE_FAULT (taken only briefly, inside the
// former), then whatever the executor takes inside (the bridge slot). Nothing takes the
// handle while holding LAST_BRIDGE_FAULT.

#include "sonmerith/audio/bridge_health.hpp"
#include "sonmerith/audio/native_effects.hpp"
#include "sonmerith/audio/systemwide_executor.hpp"
#include "sonmerith/core/poisonable.hpp"

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace sonmerith::commands {

using Executor = audio::SystemwideExecutor<audio::NativeEffects>;
using ExecutorGuard = core::Poisonable<Executor>::Guard;

// The fixed answers of a gated operation with the switch off and of a poisoned lock.
inline constexpr std::string_view kSystemwideDisabledText =
    "systemwide correction is disabled (set SONMERITH_SYSTEMWIDE=1)";
inline constexpr std::string_view kLockPoisonedText = "systemwide state lock poisoned";

// A shared handle to the executor's mutex; copies share the one executor. The mutex remembers
// a holder that failed while holding it (poisoned); that is never cleared.
class SystemwideHandle {
public:
    explicit SystemwideHandle(Executor executor)
        : cell_(std::make_shared<core::Poisonable<Executor>>(std::move(executor))) {}

    core::Poisonable<Executor>& mutex() const { return *cell_; }

private:
    std::shared_ptr<core::Poisonable<Executor>> cell_;
};

// SONMERITH_SYSTEMWIDE, read afresh: on for exactly "1" or "true" in any ASCII case; off when
// absent, not text, or anything else.
bool systemwide_flag_on();

// The lock of the changing operations: the held lock, or kLockPoisonedText (the lock released
// again, nothing changed) when a holder failed while holding it.
std::expected<ExecutorGuard, std::string> lock(const SystemwideHandle& handle);
// The lock of the paths that go on with whatever state they find.
ExecutorGuard lock_anyway(const SystemwideHandle& handle);

// The last fault the running bridge reported (a rate it could not follow). Written by the
// watchdog, emptied by a successful enable, read by every status.
struct LastBridgeFault {
    std::mutex mutex;
    std::optional<audio::BridgeFaultInfo> fault;
};
extern LastBridgeFault LAST_BRIDGE_FAULT;

// A copy of the record (the mutex cannot be poisoned: nothing that may fail runs under it).
std::optional<audio::BridgeFaultInfo> last_bridge_fault();
void record_bridge_fault(audio::BridgeFaultInfo fault);
void clear_last_bridge_fault();

}  // namespace sonmerith::commands
