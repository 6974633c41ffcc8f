/*
 * Limits how many long measurements hold a place at once, using one atomic count. A slot from
 * take() stands for one place, moves pass that place on, and destroying the holder frees it.
 */
#include "sonmerith/commands/long_measurements.hpp"

#include <fmt/core.h>

#include <atomic>
#include <utility>

namespace sonmerith::commands {
namespace {

// Process-wide, like the audio layer's sessions: every page of the program shares the lane.
std::atomic<unsigned> taken{0};

}  // namespace

std::optional<LongMeasurementSlot> LongMeasurementSlot::take() {
    unsigned now = taken.load();
    // A failed exchange reloads now, so the limit is tested again before each try and two threads
    // cannot both get the last place.
    do {
        if (now >= kLongMeasurementsAtOnce) return std::nullopt;
    } while (!taken.compare_exchange_weak(now, now + 1));
    LongMeasurementSlot slot;
    slot.held_ = true;
    return slot;
}

LongMeasurementSlot::LongMeasurementSlot(LongMeasurementSlot&& other) noexcept
    : held_(std::exchange(other.held_, false)) {}

LongMeasurementSlot& LongMeasurementSlot::operator=(LongMeasurementSlot&& other) noexcept {
    if (this != &other) {
        // The place already held goes back first; overwriting held_ would leave it counted for
        // good.
        give_back();
        held_ = std::exchange(other.held_, false);
    }
    return *this;
}

LongMeasurementSlot::~LongMeasurementSlot() { give_back(); }

void LongMeasurementSlot::give_back() noexcept {
    if (std::exchange(held_, false)) taken.fetch_sub(1);
}

unsigned long_measurements_in_flight() { return taken.load(); }

core::AudioError too_many_measurements_error() {
    return core::AudioError::device(
        fmt::format("too many measurements at once ({} running or waiting); try again when one has finished",
                    kLongMeasurementsAtOnce));
}

}  // namespace sonmerith::commands
