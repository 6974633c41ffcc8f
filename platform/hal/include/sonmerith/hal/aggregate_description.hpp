#pragma once

// What an aggregate device is made of. An aggregate presents the buffers of its sub-devices
// in the order given (input buffers of the first sub-device first, then the second's; the
// same for output) and runs on the clock of its main sub-device. Sub-devices marked for drift
// compensation are kept in step with that clock; the simulated system keeps every sub-device
// in step.

#include <string>
#include <vector>

namespace sonmerith::hal {

struct AggregateSubDevice {
    std::string uid;
    bool drift_compensation = false;
};

struct AggregateDescription {
    std::string name;
    std::string uid;
    std::string main_uid;  // the clock source; must be one of the sub-devices
    std::vector<AggregateSubDevice> sub_devices;
    bool is_private = true;  // a private aggregate is not listed among the system's devices
    bool stacked = false;    // recorded only
};

}  // namespace sonmerith::hal
