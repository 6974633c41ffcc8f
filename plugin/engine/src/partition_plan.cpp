#include "sonmerith/engine/partition_plan.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace sonmerith::engine {
namespace {

// Largest partition, as a multiple of B: beyond it the transforms grow faster than the saved
// multiply-accumulates shrink.
constexpr std::uint32_t kLargestFactor = 64;

// Estimated cost per sample, in units of one transform pair's cost per doubling of its length:
// a segment of partitions of S taps runs a forward and an inverse transform of 2S points per S
// samples (about log2(2S) units) and one complex multiply-accumulate per bin and partition
// (about kMacCost units per partition). Measured with the engine's kernels and its own
// transforms (stereo, 65536 taps): partitions of 2048 after those of 256 beat 1024 by a fifth,
// 4096 by a twelfth, and every plan with three segments tried by a twelfth or more.
constexpr double kMacCost = 0.2;

double segment_cost(const PartitionSegment& segment) {
    return std::log2(2.0 * segment.size) + kMacCost * segment.count;
}

std::uint64_t round_up(std::uint64_t value, std::uint64_t multiple) {
    return (value + multiple - 1) / multiple * multiple;
}

// The segments for partition sizes B and then the sizes in `larger` (ascending), each starting
// where the plan's rules allow, stopping once the filter is covered.
std::vector<PartitionSegment> segments_for(std::uint32_t block, std::uint64_t taps,
                                           const std::vector<std::uint32_t>& larger) {
    std::vector<PartitionSegment> segments{{block, block, 0}};
    for (std::uint32_t size : larger) {
        PartitionSegment& previous = segments.back();
        const std::uint64_t offset =
            round_up(std::max<std::uint64_t>(2ull * size, previous.offset + previous.size), size);
        if (offset >= taps) break;
        previous.count = static_cast<std::uint32_t>((offset - previous.offset) / previous.size);
        segments.push_back({size, offset, 0});
    }
    PartitionSegment& last = segments.back();
    last.count = static_cast<std::uint32_t>((taps - last.offset + last.size - 1) / last.size);
    return segments;
}

}  // namespace

PartitionPlan plan_partitions(std::uint32_t block, std::uint64_t taps) {
    PartitionPlan plan;
    plan.block = block;
    plan.head = static_cast<std::uint32_t>(std::min<std::uint64_t>(block, taps));
    if (taps <= block) return plan;

    std::vector<std::uint32_t> sizes;
    for (std::uint32_t factor = 2; factor <= kLargestFactor; factor *= 2) sizes.push_back(block * factor);

    double best = std::numeric_limits<double>::infinity();
    for (std::uint32_t mask = 0; mask < (1u << sizes.size()); ++mask) {
        std::vector<std::uint32_t> larger;
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            if (mask & (1u << i)) larger.push_back(sizes[i]);
        }
        auto segments = segments_for(block, taps, larger);
        double cost = 0.0;
        for (const auto& segment : segments) cost += segment_cost(segment);
        if (cost < best) {
            best = cost;
            plan.segments = std::move(segments);
        }
    }
    return plan;
}

}  // namespace sonmerith::engine
