#pragma once

// The measurements that hold a thread for their whole length — a noise recording, a channel
// burst, a position capture, the sweep download before a centering loop — run on the runtime's
// long lane, so that however many run, the short commands (status, device lists, stops,
// disable) still find a thread. At most kLongMeasurementsAtOnce of them are running or waiting
// for that lane at any time; one more is refused at once with too_many_measurements_error
// instead of queueing behind the others. The pages run one such measurement at a time.
//
//   auto slot = LongMeasurementSlot::take();
//   if (!slot) → answer too_many_measurements_error()
//   … run the measurement, then let the slot go before answering

#include "sonmerith/core/audio_error.hpp"

#include <optional>

namespace sonmerith::commands {

inline constexpr unsigned kLongMeasurementsAtOnce = 8;

// One place among the long measurements; move-only, given back when destroyed or reset.
class LongMeasurementSlot {
public:
    // A place, or none when kLongMeasurementsAtOnce are taken.
    static std::optional<LongMeasurementSlot> take();

    LongMeasurementSlot(LongMeasurementSlot&& other) noexcept;
    LongMeasurementSlot& operator=(LongMeasurementSlot&& other) noexcept;
    LongMeasurementSlot(const LongMeasurementSlot&) = delete;
    LongMeasurementSlot& operator=(const LongMeasurementSlot&) = delete;
    ~LongMeasurementSlot();

private:
    LongMeasurementSlot() = default;
    void give_back() noexcept;
    bool held_ = false;
};

// How many places are taken now.
unsigned long_measurements_in_flight();

// {"kind":"device","detail":"too many measurements at once (8 running or waiting); try again
// when one has finished"}
core::AudioError too_many_measurements_error();

}  // namespace sonmerith::commands
