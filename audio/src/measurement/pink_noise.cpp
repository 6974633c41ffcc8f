/*
 * Generates pink noise and plays it on an output pair until the returned handle is stopped.
 * PinkNoiseGenerator makes one sample at a time from a 64-bit counter state: mix the bits, scale
 * to white noise, filter to pink. play_pink_noise seeds two generators from a process-wide counter
 * and gives them to the render callback; no worker thread is needed, so the session holds just the
 * unit.
 */
#include "sonmerith/audio/pink_noise.hpp"

#include "sonmerith/audio/audio_unit.hpp"
#include "sonmerith/audio/session.hpp"

#include <array>
#include <atomic>

namespace sonmerith::audio {
namespace {

constexpr std::uint64_t kGolden = 0x9E3779B97F4A7C15ull;
constexpr double kPinkGain = 0.11;
constexpr float kOutputGain = 0.18f;

std::atomic<std::uint64_t> seed_counter{kInitialNoiseSeed};

// Two independent noises, one per stream channel; touched only by the render callback.
struct StereoPink {
    std::array<PinkNoiseGenerator, 2> channels;

    static hal::Status proc(void* client, std::uint32_t& flags, const hal::TimeStamp& time, std::uint32_t bus,
                            std::uint32_t frames, hal::BufferList buffers) {
        (void)flags;
        (void)time;
        (void)bus;
        auto* self = static_cast<StereoPink*>(client);
        for (std::size_t b = 0; b < buffers.size(); ++b) {
            hal::AudioBuffer& buffer = buffers[b];
            // The first buffer without data ends the loop, and the ones after it are left as they
            // are.
            if (buffer.data == nullptr) break;
            PinkNoiseGenerator& noise = self->channels[b == 0 ? 0 : 1];
            const std::uint32_t n = std::min(frames, buffer.frames());
            for (std::uint32_t i = 0; i < n; ++i) buffer.data[i] = noise.next();
        }
        return hal::status::ok;
    }
};

}  // namespace

float PinkNoiseGenerator::next() {
    rng_ += kGolden;
    std::uint64_t z = rng_;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    // The top 53 bits fit a double exactly and give [0, 1), stretched here to [-1, 1): a value of
    // 2^52 becomes 0.5 and then 0.
    const double white = static_cast<double>(z >> 11) * 0x1.0p-53 * 2.0 - 1.0;

    // Six one-pole filters with different decay rates; their sum approximates the pink slope.
    // Their state carries over between calls, so samples must be drawn in order from one thread.
    b0_ = 0.99886 * b0_ + 0.0555179 * white;
    b1_ = 0.99332 * b1_ + 0.0750759 * white;
    b2_ = 0.969 * b2_ + 0.153852 * white;
    b3_ = 0.8665 * b3_ + 0.3104856 * white;
    b4_ = 0.55 * b4_ + 0.5329522 * white;
    b5_ = -0.7616 * b5_ - 0.016898 * white;
    // Uses b6_ from the previous sample, so it must come before the next line. The grouping of the
    // additions fixes the rounding; regrouping can change the last bits of the output.
    const double pink = white * 0.5362 + (b5_ + (b3_ + ((b1_ + b0_) + b2_) + b4_) + b6_);
    b6_ = 0.115926 * white;
    return static_cast<float>(pink * kPinkGain) * kOutputGain;
}

// The multiplier is odd, so different inputs always give different products modulo 2^64, and the
// XOR makes the two inputs differ. Counter 0 gives 0 for the first seed.
std::pair<std::uint64_t, std::uint64_t> seed_pair(std::uint64_t counter_value) {
    return {counter_value * kGolden, (counter_value ^ 0xA5A5A5A5ull) * kGolden};
}

// The atomic step gives concurrent callers different counter values.
std::pair<std::uint64_t, std::uint64_t> next_seed_pair() { return seed_pair(seed_counter.fetch_add(2)); }

std::expected<core::PlaybackHandle, core::AudioError> play_pink_noise(std::string_view output_uid, std::uint16_t left,
                                                                      std::uint16_t right) {
    auto unit = open_output_unit(output_uid, left, right);
    if (!unit) return std::unexpected(unit.error());
    if (auto r = unit->initialize(); !r) return std::unexpected(r.error());
    const auto [first, second] = next_seed_pair();
    auto noise = std::make_shared<StereoPink>(StereoPink{{PinkNoiseGenerator(first), PinkNoiseGenerator(second)}});
    unit->keep_alive(noise);
    if (auto r = unit->install_callback(StereoPink::proc, noise.get(), "set pink render callback"); !r) {
        return std::unexpected(r.error());
    }
    if (auto r = unit->start(); !r) return std::unexpected(r.error());

    Session session;
    session.units.push_back(std::move(*unit));
    return core::PlaybackHandle{register_session(std::move(session))};
}

}  // namespace sonmerith::audio
