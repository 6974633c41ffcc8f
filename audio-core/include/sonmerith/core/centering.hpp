#pragma once

// Timing of a centering recording: the same short sweep plays on the left channel 0.05 s into
// the recording, then 0.15 s after it ends on the right channel, and 0.6 s of tail follow.

#include <cstdint>

namespace sonmerith::core {

struct CenteringOffsets {
    std::uint32_t separation;  // frames between the starts of the left and the right sweep
    std::uint32_t total;       // frames of the whole recording

    friend bool operator==(const CenteringOffsets&, const CenteringOffsets&) = default;
};

// The sweep length is widened through its shortest decimal text, so 0.3f counts as exactly
// 0.3 s. At 48000 Hz a 0.3 s sweep gives (21600, 67200).
CenteringOffsets centering_offsets(std::uint32_t sample_rate, float sweep_seconds);

}  // namespace sonmerith::core
