/*
 * Gives the RMS level in decibels relative to 1.0; the 1e-12 holds empty or silent input at about
 * -240 dB.
 */
#include "sonmerith/core/noise_level.hpp"

#include <cmath>

namespace sonmerith::core {

float pre_sweep_noise_db(std::span<const float> samples) {
    float rms = 0.0f;
    if (!samples.empty()) {
        float sum = 0.0f;
        for (float s : samples) sum += s * s;
        rms = std::sqrt(sum / static_cast<float>(samples.size()));
    }
    return 20.0f * std::log10(rms + 1e-12f);
}

}  // namespace sonmerith::core
