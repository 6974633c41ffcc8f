#pragma once

// The process-wide slot that carries a cancel request to the running position capture.
//
// Each capture puts a fresh flag (false) into the slot in place of the previous one, so a
// cancel reaches only the capture started last; the slot is never emptied again, and a flag
// set after its capture has ended touches nothing. The slot's lock is held only to swap or
// read the flag, never while a capture runs. A holder that failed while holding it poisons
// the slot: captures then leave it as it is and cancels set nothing.

#include "sonmerith/core/poisonable.hpp"

#include <atomic>
#include <memory>

namespace sonmerith::commands {

using CaptureCancelFlag = std::shared_ptr<std::atomic<bool>>;

class CaptureCancelSlot {
public:
    // A fresh flag for a new capture, put into the slot unless the slot is poisoned.
    CaptureCancelFlag begin_capture();
    // Sets the slot's flag (sequentially consistent), when the slot holds one and is not
    // poisoned. Never waits for the capture.
    void cancel();

private:
    core::Poisonable<CaptureCancelFlag> flag_;
};

// The program's one slot, created empty on first use.
CaptureCancelSlot& capture_cancel_slot();

}  // namespace sonmerith::commands
