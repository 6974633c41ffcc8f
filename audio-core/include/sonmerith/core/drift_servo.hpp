#pragma once

// Turns the measured fill of the drift ring into a resampling step ratio close to 1: a
// low-pass filter on the fill followed by a proportional-integral controller with conditional
// integration (the integrator stops growing while the output is pinned at its limit in the
// direction of the error) and a hard limit of ±maximum deviation.
//
// A ratio above 1 means the ring is fuller than the target, so the consumer reads input faster
// than it produces output. Owned by the consumer; no synchronisation, no allocation.

#include <cstdint>

namespace sonmerith::core {

struct DriftServoSettings {
    double target_fill = 4096.0;         // frames
    double proportional_gain = 1e-6;     // ratio change per frame of error
    double integral_gain = 1.95e-13;     // ratio change per (frame of error × frame of time)
    double smoothing = 0.02;             // weight of a new measurement in the low-pass filter
    double max_deviation_ppm = 300.0;    // largest |ratio − 1|; zero or positive
};

class DriftServo {
public:
    // The defaults are the bridge's values. A negative or not-a-number maximum deviation is a
    // caller error; it is taken as 0, which pins the ratio to 1.
    explicit DriftServo(const DriftServoSettings& settings = {});

    // `frames` is the length of the output block about to be produced, `measured_fill` the
    // ring's current fill in frames. Returns the step ratio.
    double update(std::uint64_t frames, double measured_fill);

    // Back to the starting state: filtered fill at the target, integrator 0, and the next
    // measurement taken unfiltered.
    void reset();

    double filtered_fill() const { return filtered_fill_; }
    double integrator() const { return integrator_; }
    bool initialised() const { return initialised_; }
    const DriftServoSettings& settings() const { return settings_; }

private:
    DriftServoSettings settings_;
    double filtered_fill_;
    double integrator_ = 0.0;
    bool initialised_ = false;
};

}  // namespace sonmerith::core
