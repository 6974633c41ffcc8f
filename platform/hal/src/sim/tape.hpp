#pragma once

// What a device has played, by output channel and device position: a ring of the most recent
// frames (what acoustic paths and loopback listen to) and, while recording is on, a bounded
// recording from the first played frame (what tests inspect). Writes that overlap earlier ones
// add to them, as the outputs of two drivers of one device would mix.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace sonmerith::hal::sim::detail {

class Tape {
public:
    static constexpr std::int64_t ring_frames = std::int64_t{1} << 18;

    void configure(std::uint32_t channels, std::size_t record_limit);

    // Off by default: a program that plays for hours must not keep what it played. Turning it
    // on records from the next write; turning it off keeps what was recorded.
    void set_recording(bool on);

    // `frames` samples of one channel starting at `position`, read with `stride`.
    void write(std::uint32_t channel, std::int64_t position, const float* samples, std::size_t stride,
               std::uint32_t frames);

    // Adds gain × the sample at round(first + i × slope) − delay to destination[i × stride]
    // for i in [0, frames); positions never played read as silence.
    void listen(std::uint32_t channel, double first, double slope, std::int64_t delay, float gain, float* destination,
                std::size_t stride, std::uint32_t frames) const;

    std::vector<float> recorded(std::uint32_t channel) const;
    std::int64_t recording_start() const;
    void clear_recording();

private:
    struct Channel {
        // Only [low, high) is ever read, so the ring starts uninitialised: a device that never
        // plays never touches its pages.
        std::unique_ptr<float[]> ring;
        std::int64_t low = 0;  // positions [low, high) are in the ring
        std::int64_t high = 0;
        std::vector<float> recording;
    };

    mutable std::mutex mutex_;
    std::vector<Channel> channels_;
    std::int64_t recording_start_ = -1;
    std::size_t record_limit_ = 0;
    bool recording_ = false;
};

}  // namespace sonmerith::hal::sim::detail
