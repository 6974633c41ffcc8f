/*
 * Keeps the bridge's fault, degradation, strike count, trim ceiling and meter peaks in
 * process-wide atomics, so that control threads and audio callbacks can write them while others
 * read without a lock. The cells are independent and use relaxed ordering: a reader may see one
 * change before another, and values that belong together share one word. Observations of the
 * default output change the degradation by compare-exchange, so that they do not overwrite a
 * failed rebuild recorded by another thread.
 */
#include "sonmerith/audio/bridge_health.hpp"

#include "bridge/bridge_health_writers.hpp"

#include "bridge/bridge_health_codes.hpp"

#include "sonmerith/core/numbers.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>

namespace sonmerith::audio {
namespace {

constexpr auto relaxed = std::memory_order_relaxed;
constexpr std::uint64_t kFaultPresent = std::uint64_t{1} << 32;

// Bit 32: a fault is recorded; bits 0..31: its rate. One word, so that a reader never pairs
// the flag of one fault with the rate of another.
constinit std::atomic<std::uint64_t> BRIDGE_FAULT{0};
constinit std::atomic<std::uint8_t> ENGINE_HEALTH{engine_health::healthy};
// Consecutive observations of the default output away from the virtual device (wrapping).
constinit std::atomic<std::uint8_t> MOVED_STRIKES{0};
// Hundredths of a dB, 0..300; 0 without an engine.
constinit std::atomic<std::int32_t> TRIM_HEADROOM{0};
// Bits of 32-bit floats.
constinit std::array<std::atomic<std::uint32_t>, 4> METERS{};

}  // namespace

core::JsonValue to_json(const BridgeFaultInfo& fault) {
    core::JsonValue json = core::JsonValue::object();
    json["kind"] = "unsupported_rate";  // the only kind
    json["rate_hz"] = fault.rate_hz;
    return json;
}

std::optional<BridgeFaultInfo> systemwide_bridge_fault() {
    const std::uint64_t word = BRIDGE_FAULT.load(relaxed);
    if ((word & kFaultPresent) == 0) return std::nullopt;
    // The cast drops bit 32 and leaves the rate.
    return BridgeFaultInfo{BridgeFaultKind::UnsupportedRate, static_cast<std::uint32_t>(word)};
}

void record_unsupported_rate(double new_rate_hz) {
    // 44100.5 is stored as 44101 with bit 32 set. The flag keeps a recorded rate of 0 distinct
    // from no fault.
    BRIDGE_FAULT.store(kFaultPresent | core::round_half_away<std::uint32_t>(new_rate_hz), relaxed);
}

void clear_bridge_fault() { BRIDGE_FAULT.store(0, relaxed); }

core::JsonValue to_json(EngineDegradation degradation) {
    switch (degradation) {
        case EngineDegradation::RateRebuildFailed: return "rate_rebuild_failed";
        case EngineDegradation::DefaultOutputMoved: return "default_output_moved";
    }
    return nullptr;
}

std::optional<EngineDegradation> degradation_of_code(std::uint8_t code) {
    switch (code) {
        case engine_health::rate_rebuild_failed: return EngineDegradation::RateRebuildFailed;
        case engine_health::default_output_moved: return EngineDegradation::DefaultOutputMoved;
        default: return std::nullopt;
    }
}

std::optional<EngineDegradation> systemwide_engine_degraded() {
    return degradation_of_code(ENGINE_HEALTH.load(relaxed));
}

std::uint8_t systemwide_moved_strikes() { return MOVED_STRIKES.load(relaxed); }

void set_engine_degradation(std::optional<EngineDegradation> degradation) {
    std::uint8_t code = engine_health::healthy;
    // An empty optional equals neither value, so it stores healthy.
    if (degradation == EngineDegradation::RateRebuildFailed) code = engine_health::rate_rebuild_failed;
    if (degradation == EngineDegradation::DefaultOutputMoved) code = engine_health::default_output_moved;
    ENGINE_HEALTH.store(code, relaxed);
}

void systemwide_note_default_output(bool is_virtual) {
    if (is_virtual) {
        MOVED_STRIKES.store(0, relaxed);
        // Only this degradation ends here; a failed rebuild recorded meanwhile stays.
        std::uint8_t moved = engine_health::default_output_moved;
        ENGINE_HEALTH.compare_exchange_strong(moved, engine_health::healthy, relaxed);
        return;
    }
    std::uint8_t health = ENGINE_HEALTH.load(relaxed);
    // With a degradation already recorded nothing is counted: a failed rebuild takes precedence,
    // and a move already reported needs no more strikes.
    if (health == engine_health::rate_rebuild_failed || health == engine_health::default_output_moved) return;
    // fetch_add answers the old count, hence the + 1. From 0, the first observation away gives 1
    // and changes nothing, the second gives 2 and records the move. Since set_engine_degradation
    // leaves the count alone, a count still at 2 makes the next single observation enough.
    const std::uint8_t strikes = static_cast<std::uint8_t>(MOVED_STRIKES.fetch_add(1, relaxed) + 1);
    if (strikes >= 2) {
        // From the health seen above, so that a failed rebuild recorded meanwhile is kept.
        ENGINE_HEALTH.compare_exchange_strong(health, engine_health::default_output_moved, relaxed);
    }
}

// Leaves the trim ceiling and the meters as they are; those have resets of their own.
void reset_bridge_health() {
    clear_bridge_fault();
    ENGINE_HEALTH.store(engine_health::healthy, relaxed);
    MOVED_STRIKES.store(0, relaxed);
}

void set_trim_ceiling_db(double ceiling_db) {
    // Tested first because std::clamp passes not-a-number through: both of its comparisons are
    // false.
    if (std::isnan(ceiling_db)) {
        TRIM_HEADROOM.store(0, relaxed);
        return;
    }
    // 1.234 dB becomes 123 and reads back as 1.23; 5 dB is limited to 3 and becomes 300.
    const float hundredths = static_cast<float>(std::clamp(ceiling_db, 0.0, 3.0)) * 100.0f;
    TRIM_HEADROOM.store(core::round_half_away<std::int32_t>(hundredths), relaxed);
}

void clear_trim_ceiling() { TRIM_HEADROOM.store(0, relaxed); }

double systemwide_bypass_trim_max_db() { return TRIM_HEADROOM.load(relaxed) / 100.0; }

void raise_meter(MeterCell cell, float peak) noexcept {
    auto& meter = METERS[static_cast<std::size_t>(cell)];
    // An infinite peak, once stored, would hide every later one until the next take. A silent
    // block stores nothing, as 0 is not larger than the cell's initial 0.
    if (std::isfinite(peak) && peak > std::bit_cast<float>(meter.load(relaxed))) {
        meter.store(std::bit_cast<std::uint32_t>(peak), relaxed);
    }
}

void reset_meters() noexcept {
    for (auto& meter : METERS) meter.store(0, relaxed);
}

MeterPeaks take_meters() noexcept {
    const auto take = [](MeterCell cell) {
        // Reading and clearing are one step, so a peak stored just before the exchange is
        // returned, not wiped unseen. The four cells are taken one after another, so one block's
        // peaks may be split between two calls.
        return std::bit_cast<float>(METERS[static_cast<std::size_t>(cell)].exchange(0, relaxed));
    };
    MeterPeaks peaks;
    peaks.input_left = take(MeterCell::InputLeft);
    peaks.input_right = take(MeterCell::InputRight);
    peaks.output_left = take(MeterCell::OutputLeft);
    peaks.output_right = take(MeterCell::OutputRight);
    return peaks;
}

}  // namespace sonmerith::audio
