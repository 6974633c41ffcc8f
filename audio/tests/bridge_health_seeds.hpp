#pragma once

// Puts the bridge health into a given state through its own operations (the cells themselves
// are private to bridge_health.cpp).

#include "bridge/bridge_health_writers.hpp"

#include <optional>

namespace sonmerith::audio::test {

// Adds `strikes` to the strike count, each through the watchdog's observation, leaving no
// degradation behind (clearing one leaves the count as it is).
inline void seed_moved_strikes(unsigned strikes) {
    for (unsigned i = 0; i < strikes; ++i) {
        systemwide_note_default_output(false);
        set_engine_degradation(std::nullopt);
    }
}

// Every meter cell at `peak`, from a reset.
inline void seed_meters(float peak) {
    reset_meters();
    for (MeterCell cell :
         {MeterCell::InputLeft, MeterCell::InputRight, MeterCell::OutputLeft, MeterCell::OutputRight}) {
        raise_meter(cell, peak);
    }
}

}  // namespace sonmerith::audio::test
