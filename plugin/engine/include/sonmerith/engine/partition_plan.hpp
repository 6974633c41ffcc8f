#pragma once

// How a filter of n taps is split for zero-latency convolution in blocks of B samples.
//
// The first min(B, n) taps (the head) are applied directly. The rest are cut into segments of
// equal-sized partitions, each segment a frequency-domain delay line of its own:
//
//   - segment 0 has partitions of B taps starting at tap B; it is computed at each block
//     boundary for the block that starts there, exactly in time;
//   - every later segment has partitions of S = B · 2^k taps starting at a multiple of S that is
//     at least 2S. Its output for a period of S samples depends only on input that was complete
//     a whole period earlier, so its work (one forward transform, the multiply-accumulates, one
//     inverse transform) is spread over the S / B block boundaries of the period before.
//
// Larger partitions cost fewer multiply-accumulates per sample but larger transforms; the plan
// picks the sizes with the lowest estimated cost for the filter length.

#include <cstdint>
#include <vector>

namespace sonmerith::engine {

struct PartitionSegment {
    std::uint32_t size = 0;    // S, taps per partition (segment 0: B)
    std::uint64_t offset = 0;  // first tap
    std::uint32_t count = 0;   // partitions
};

struct PartitionPlan {
    std::uint32_t block = 0;  // B
    std::uint32_t head = 0;   // taps applied directly, min(B, n)
    std::vector<PartitionSegment> segments;
};

PartitionPlan plan_partitions(std::uint32_t block, std::uint64_t taps);

}  // namespace sonmerith::engine
