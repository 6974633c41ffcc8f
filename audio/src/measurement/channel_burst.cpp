/*
 * Plays a short pink noise on one channel of an output pair and blocks the caller until it is
 * over. play_channel_burst opens the unit, hands it the noise state and sleeps while the render
 * callback fills the buffers; the local unit is disposed of on every way out, so no session or
 * handle is involved.
 */
#include "sonmerith/audio/channel_burst.hpp"

#include "sonmerith/audio/audio_unit.hpp"
#include "sonmerith/audio/pink_noise.hpp"
#include "sonmerith/hal/hal.hpp"

#include <algorithm>
#include <memory>

namespace sonmerith::audio {
namespace {

// One noise on the chosen stream channel, silence on every other; touched only by the render
// callback.
struct BurstNoise {
    PinkNoiseGenerator noise;
    std::size_t channel;

    static hal::Status proc(void* client, std::uint32_t& flags, const hal::TimeStamp& time, std::uint32_t bus,
                            std::uint32_t frames, hal::BufferList buffers) {
        (void)flags;
        (void)time;
        (void)bus;
        auto* self = static_cast<BurstNoise*>(client);
        // The buffer index is the stream channel. A channel number with no matching buffer
        // therefore gives silence everywhere, not an error.
        for (std::size_t b = 0; b < buffers.size(); ++b) {
            hal::AudioBuffer& buffer = buffers[b];
            if (buffer.data == nullptr) continue;
            const std::uint32_t n = std::min(frames, buffer.frames());
            if (b == self->channel) {
                for (std::uint32_t i = 0; i < n; ++i) buffer.data[i] = self->noise.next();
            } else {
                // Silence has to be written out, since the buffer may hold old samples.
                std::fill_n(buffer.data, n, 0.0f);
            }
        }
        return hal::status::ok;
    }
};

}  // namespace

std::expected<void, core::AudioError> play_channel_burst(std::string_view output_uid, std::uint8_t channel,
                                                         std::uint16_t left, std::uint16_t right) {
    auto unit = open_output_unit(output_uid, left, right);
    if (!unit) return std::unexpected(unit.error());
    if (auto r = unit->initialize(); !r) return std::unexpected(r.error());
    auto burst = std::make_shared<BurstNoise>(BurstNoise{PinkNoiseGenerator(next_seed_pair().first), channel});
    // The callback gets a raw pointer, so the unit shares ownership of the noise before the
    // callback is installed.
    unit->keep_alive(burst);
    if (auto r = unit->install_callback(BurstNoise::proc, burst.get(), "set burst render callback"); !r) {
        return std::unexpected(r.error());
    }
    if (auto r = unit->start(); !r) return std::unexpected(r.error());
    hal::sleep_for(kBurstLength);
    unit->stop();
    return {};
}

}  // namespace sonmerith::audio
