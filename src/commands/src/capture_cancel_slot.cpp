/*
 * Holds the newest capture's cancel flag: begin_capture replaces it under the lock, so cancel
 * raises just that one, and does nothing when none is stored.
 */
#include "sonmerith/commands/capture_cancel_slot.hpp"

namespace sonmerith::commands {

CaptureCancelFlag CaptureCancelSlot::begin_capture() {
    auto flag = std::make_shared<std::atomic<bool>>(false);
    if (auto guard = flag_.lock()) **guard = flag;
    return flag;
}

void CaptureCancelSlot::cancel() {
    auto guard = flag_.lock();
    if (guard && **guard) (**guard)->store(true, std::memory_order_seq_cst);
}

CaptureCancelSlot& capture_cancel_slot() {
    static CaptureCancelSlot slot;
    return slot;
}

}  // namespace sonmerith::commands
