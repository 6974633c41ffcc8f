#pragma once

// A recording shared between an input callback and the thread that reads it at the end: room
// for a planned number of samples is reserved before the unit starts, and appends stop there,
// so the callback never reallocates. The mutex is held for one append at a time.

#include "sonmerith/audio/audio_unit.hpp"
#include "sonmerith/hal/types.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

namespace sonmerith::audio::detail {

class CaptureRecording {
public:
    explicit CaptureRecording(std::uint64_t capacity) : capacity_(capacity) {
        samples_.reserve(static_cast<std::size_t>(capacity));
    }

    // Real-time: appends what fits, counts every delivered frame (also those dropped).
    void append(std::span<const float> delivered) {
        {
            std::lock_guard lock(mutex_);
            const std::uint64_t room = capacity_ - samples_.size();
            const auto kept = static_cast<std::size_t>(std::min<std::uint64_t>(room, delivered.size()));
            samples_.insert(samples_.end(), delivered.begin(), delivered.begin() + static_cast<std::ptrdiff_t>(kept));
        }
        delivered_.fetch_add(delivered.size(), std::memory_order_relaxed);
    }

    // Frames the input delivered so far, kept or not.
    std::uint64_t delivered() const { return delivered_.load(std::memory_order_relaxed); }

    std::vector<float> copy() const {
        std::lock_guard lock(mutex_);
        return samples_;
    }

private:
    const std::uint64_t capacity_;
    mutable std::mutex mutex_;
    std::vector<float> samples_;
    std::atomic<std::uint64_t> delivered_{0};
};

// What an input unit's recording callback needs: the unit to pull from and where to put it.
struct RecordingInput {
    explicit RecordingInput(std::uint64_t capacity) : recording(capacity) {}

    hal::UnitId unit = hal::no_unit;  // set before the callback is installed
    CaptureRecording recording;

    // The input callback (client: a RecordingInput). A render failure goes back to the
    // platform and nothing is recorded for that delivery.
    static hal::Status proc(void* client, std::uint32_t& flags, const hal::TimeStamp& time, std::uint32_t bus,
                            std::uint32_t frames, hal::BufferList buffers) {
        (void)bus;
        (void)buffers;
        auto* self = static_cast<RecordingInput*>(client);
        const auto delivered = render_input(self->unit, flags, time, frames);
        if (!delivered) return delivered.error();
        self->recording.append(*delivered);
        return hal::status::ok;
    }
};

}  // namespace sonmerith::audio::detail
