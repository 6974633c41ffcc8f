/*
 * Switches a device to a nominal rate and polls until the device itself reports it. reports_rate
 * serves both as the early exit before the write and as the test inside the wait.
 */
#include "devices/sample_rate.hpp"

#include "sonmerith/core/float_text.hpp"
#include "sonmerith/hal/hal.hpp"

#include <cmath>
#include <string>

namespace sonmerith::audio {
namespace {

constexpr hal::PropertyAddress kNominalRate{hal::selector::nominal_rate};

bool reports_rate(hal::ObjectId device, double rate_hz) {
    const auto current = hal::read_value<double>(device, kNominalRate);
    // A failed read counts as not there yet, so polling goes on. The bound is strict: 47999.5
    // passes for 48000, 47999 does not.
    return current && std::abs(*current - rate_hz) < 1.0;
}

}  // namespace

std::expected<void, core::AudioError> force_device_sample_rate(hal::ObjectId device, double rate_hz) {
    if (reports_rate(device, rate_hz)) return {};

    const std::string rate_text = core::plain_decimal_text(rate_hz);
    if (const hal::Status status = hal::write_value(device, kNominalRate, rate_hz); status != hal::status::ok) {
        return std::unexpected(core::AudioError::device("could not set device sample rate to " + rate_text +
                                                        " Hz (OSStatus " + std::to_string(status) + ")"));
    }
    for (int attempt = 0; attempt < kRateSettleAttempts; ++attempt) {
        // Reads before sleeping, so a device that switches at once costs no pause.
        if (reports_rate(device, rate_hz)) return {};
        hal::sleep_for(kRateSettlePause);
    }
    return std::unexpected(core::AudioError::device("device did not switch to " + rate_text + " Hz"));
}

}  // namespace sonmerith::audio
