#pragma once

// The level of a noise recording in dB relative to full scale: 20 × log10(rms + 1e-12), all in
// single precision. The 1e-12 keeps digital silence (and an empty recording) finite at -240.

#include <span>

namespace sonmerith::core {

float pre_sweep_noise_db(std::span<const float> samples);

}  // namespace sonmerith::core
