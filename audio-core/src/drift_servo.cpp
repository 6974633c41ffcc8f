/*
 * Turns measured fill levels into a ratio around 1.0 with a proportional-integral controller. Each
 * update smooths the fill, compares it with the target and returns 1 plus a correction held within
 * the deviation limit. The filter and the integrator carry over between calls until they are
 * reset.
 */
#include "sonmerith/core/drift_servo.hpp"

#include <algorithm>
#include <cmath>

namespace sonmerith::core {

DriftServo::DriftServo(const DriftServoSettings& settings) : settings_(settings), filtered_fill_(settings.target_fill) {
    // Written as a negation so that NaN also becomes 0; a negative limit would hand std::clamp
    // reversed bounds.
    if (!(settings_.max_deviation_ppm >= 0.0)) settings_.max_deviation_ppm = 0.0;
}

double DriftServo::update(std::uint64_t frames, double measured_fill) {
    const auto& s = settings_;
    if (initialised_) {
        filtered_fill_ = filtered_fill_ + s.smoothing * (measured_fill - filtered_fill_);
    } else {
        // The first reading is taken whole, since smoothing it from the target would hide the real
        // starting error.
        filtered_fill_ = measured_fill;
        initialised_ = true;
    }

    const double error = filtered_fill_ - s.target_fill;
    const double max_deviation = s.max_deviation_ppm * 1e-6;
    const double candidate = integrator_ + static_cast<double>(frames) * error;
    const double u = s.integral_gain * candidate + s.proportional_gain * error;

    // Conditional integration: while the output is already beyond its limit in the direction
    // of the error, integrating further would only wind up and delay the recovery.
    const bool pinned_high = u > max_deviation && error > 0.0;
    const bool pinned_low = u < -max_deviation && error < 0.0;
    if (!pinned_high && !pinned_low) integrator_ = candidate;

    if (s.integral_gain != 0.0) {
        // Bounds the integral term alone to the limit: 100 ppm with a gain of 1e-8 allows ±10000.
        const double bound = max_deviation / std::abs(s.integral_gain);
        integrator_ = std::clamp(integrator_, -bound, bound);
    }

    const double out = s.proportional_gain * error + s.integral_gain * integrator_;
    return 1.0 + std::clamp(out, -max_deviation, max_deviation);
}

void DriftServo::reset() {
    filtered_fill_ = settings_.target_fill;
    integrator_ = 0.0;
    initialised_ = false;
}

}  // namespace sonmerith::core
