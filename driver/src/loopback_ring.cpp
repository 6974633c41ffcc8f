/*
 * Carries audio from writer to reader through one global buffer, using positions that keep growing
 * and are masked to a slot only on access. Writing advances the write head, which limits how far a
 * read may go. Reset has to precede a run of lower positions, which would otherwise count as
 * already written and not be cleared.
 */
#include "loopback_ring.hpp"

#include "truncate_to_unsigned.hpp"

#include <algorithm>
#include <cstring>

namespace sonmerith::driver {
namespace {

constexpr std::uint64_t kRingMask = kRingFrames - 1;
static_assert((kRingFrames & kRingMask) == 0, "the ring size is a power of two");

// Position 16385 masks to slot 1, which starts at float 2.
float* RingFrame(std::uint64_t position) { return gRingBuffer.data() + (position & kRingMask) * kLoopbackChannels; }

// Clears frame positions [from, to) of the ring.
void ClearSpan(std::uint64_t from, std::uint64_t to) {
    // Such a span covers every slot, so one fill is enough. The subtraction is unsigned, so from
    // must not exceed to.
    if (to - from >= kRingFrames) {
        gRingBuffer.fill(0.0f);
        return;
    }
    for (std::uint64_t position = from; position < to; ++position) {
        std::fill_n(RingFrame(position), kLoopbackChannels, 0.0f);
    }
}

}  // namespace

void LoopbackReset() {
    gRingBuffer.fill(0.0f);
    gLoopbackWriteHead = 0.0;
    gLoopbackReadHead = 0.0;
    gLoopbackReadInited = false;
}

void LoopbackWriteMix(double sample_time, std::uint32_t frames, const float* buffer) {
    const std::uint64_t start = TruncateToUnsigned(sample_time);
    const double end = static_cast<double>(start) + frames;
    // With the head at 1024, a writer of 512 frames at 1024 clears 1024 to 1535 and moves the head
    // to 1536; a second writer there clears nothing and adds to the first.
    if (end > gLoopbackWriteHead) {
        // Frames the head enters for the first time may still hold a lap nobody read.
        ClearSpan(TruncateToUnsigned(gLoopbackWriteHead), TruncateToUnsigned(end));
    }
    for (std::uint32_t i = 0; i < frames; ++i) {
        float* frame = RingFrame(start + i);
        for (std::uint32_t channel = 0; channel < kLoopbackChannels; ++channel) {
            frame[channel] += buffer[std::size_t{i} * kLoopbackChannels + channel];
        }
    }
    if (end > gLoopbackWriteHead) gLoopbackWriteHead = end;
}

void LoopbackReadInput(std::uint32_t frames, float* buffer) {
    const double limit = gLoopbackWriteHead - kLoopbackDistance;
    // The limit is negative until 2048 frames are written. Getting past this check also keeps
    // limit - frames from falling below zero.
    if (static_cast<double>(frames) > limit) {
        std::fill_n(buffer, std::size_t{frames} * kLoopbackChannels, 0.0f);
        return;
    }
    if (!gLoopbackReadInited || gLoopbackReadHead + frames > limit) {
        // Places the read to end at the limit: write head 4096 and 512 frames give limit 2048 and
        // start 1536.
        gLoopbackReadHead = limit - frames;
        gLoopbackReadInited = true;
    }
    const std::uint64_t start = TruncateToUnsigned(gLoopbackReadHead);
    for (std::uint32_t i = 0; i < frames; ++i) {
        float* frame = RingFrame(start + i);
        std::memcpy(buffer + std::size_t{i} * kLoopbackChannels, frame, kLoopbackChannels * sizeof(float));
        std::fill_n(frame, kLoopbackChannels, 0.0f);
    }
    gLoopbackReadHead += frames;
}

}  // namespace sonmerith::driver
