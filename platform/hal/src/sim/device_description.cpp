/*
 * Works out how many frames each IO cycle has and what a generated signal is worth at a given
 * position. Frame counts come from a repeating list, with an optional random spread whose state
 * the caller keeps. Signals depend only on their settings, the position and the rate, so any
 * stretch can be computed in any order with the same result.
 */
#include "sonmerith/hal/sim/device_description.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>

namespace sonmerith::hal::sim {

namespace {

std::uint64_t splitmix64(std::uint64_t& state) {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

}  // namespace

FramesPerCallback FramesPerCallback::fixed(std::uint32_t frames) {
    FramesPerCallback f;
    f.values_ = {std::max(frames, 1u)};
    return f;
}

FramesPerCallback FramesPerCallback::sequence(std::vector<std::uint32_t> frames) {
    FramesPerCallback f;
    // The list must not be empty, as frames_for takes the index modulo its size. Raising each
    // entry to at least 1 makes every cycle move the position on.
    if (frames.empty()) frames.push_back(512);
    for (auto& n : frames) n = std::max(n, 1u);
    f.values_ = std::move(frames);
    return f;
}

FramesPerCallback FramesPerCallback::jitter(std::uint32_t base, std::uint32_t spread, std::uint64_t seed) {
    FramesPerCallback f;
    f.values_ = {std::max(base, 1u)};
    // Keeps the spread below the base so that a count never reaches 0: base 100 with spread 150 is
    // cut to 99, giving counts from 1 to 199.
    f.spread_ = std::min(spread, f.values_[0] - 1);
    f.seed_ = seed;
    return f;
}

std::uint32_t FramesPerCallback::largest() const { return *std::max_element(values_.begin(), values_.end()) + spread_; }

std::uint32_t FramesPerCallback::frames_for(std::uint64_t index, std::uint64_t& state) const {
    const std::uint32_t base = values_[index % values_.size()];
    if (spread_ == 0) return base;
    const auto span = 2ull * spread_ + 1;
    // A spread of 3 gives a span of 7, remainders 0 to 6 and offsets -3 to 3. Each call advances
    // `state`, so the same seed and number of calls repeat the same counts.
    const auto offset = static_cast<std::int64_t>(splitmix64(state) % span) - static_cast<std::int64_t>(spread_);
    return static_cast<std::uint32_t>(static_cast<std::int64_t>(base) + offset);
}

float Generator::at(std::int64_t position, double nominal_rate) const {
    switch (kind) {
        case Kind::constant: return static_cast<float>(level);
        case Kind::sine: {
            // Reduce the cycle count first so that long runs keep their precision.
            const double cycles = frequency * static_cast<double>(position) / nominal_rate;
            const double fraction = cycles - std::floor(cycles);
            return static_cast<float>(level * std::sin(2.0 * std::numbers::pi * fraction + phase));
        }
        case Kind::noise: {
            // splitmix64 of the position: well mixed, and no state for the IO cycle to keep.
            std::uint64_t z = static_cast<std::uint64_t>(position) + 0x9E3779B97F4A7C15ull;
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
            z ^= z >> 31;
            // The top 53 bits fit a double exactly, so the result stays below 1.
            const double unit = static_cast<double>(z >> 11) * 0x1.0p-53;  // [0, 1)
            return static_cast<float>(level * (2.0 * unit - 1.0));
        }
        case Kind::silence:
        case Kind::nothing: break;
    }
    return 0.0f;
}

std::uint32_t DeviceDescription::input_channels() const {
    return std::accumulate(input_buffers.begin(), input_buffers.end(), 0u);
}

std::uint32_t DeviceDescription::output_channels() const {
    return std::accumulate(output_buffers.begin(), output_buffers.end(), 0u);
}

}  // namespace sonmerith::hal::sim
