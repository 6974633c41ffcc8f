/*
 * Measures the level of one input channel and passes a reading to a sink about every 40 ms until
 * the session is stopped. The input callback adds each delivery to a shared MeterAccumulator; the
 * worker thread swaps those sums for empty ones and turns them into decibels outside the lock.
 * start_mic_meter starts the unit first and the worker second, then puts both into one session, so
 * ending the handle stops them together.
 */
#include "sonmerith/audio/mic_meter.hpp"

#include "sonmerith/audio/audio_unit.hpp"
#include "sonmerith/audio/session.hpp"
#include "sonmerith/hal/hal.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>
#include <utility>

namespace sonmerith::audio {
namespace {

using namespace std::chrono_literals;

constexpr auto kMeterPeriod = 40ms;
constexpr float kSilenceDb = -120.0f;
constexpr float kDetectionThresholdDb = -40.0f;

float level_db(float value) { return value > 0.0f ? 20.0f * std::log10(value) : kSilenceDb; }

// Shared by the input callback, which adds each delivery, and the meter thread, which takes and
// resets the sums once per period. The lock is held for three additions or one exchange.
struct MeterAccumulator {
    hal::UnitId unit = hal::no_unit;  // set before the callback is installed
    std::mutex mutex;
    MeterPeriod period;

    MeterPeriod take() {
        std::lock_guard lock(mutex);
        // Reading and clearing happen under one lock, so no delivery is lost or counted in two
        // periods.
        return std::exchange(period, MeterPeriod{});
    }

    static hal::Status proc(void* client, std::uint32_t& flags, const hal::TimeStamp& time, std::uint32_t bus,
                            std::uint32_t frames, hal::BufferList buffers) {
        (void)bus;
        (void)buffers;
        auto* self = static_cast<MeterAccumulator*>(client);
        const auto delivered = render_input(self->unit, flags, time, frames);
        if (!delivered) return delivered.error();
        // The delivery is summed into locals first, which keeps the loop over the samples outside
        // the lock shared with the meter thread.
        float peak = 0.0f;
        double sum = 0.0;
        for (const float sample : *delivered) {
            peak = std::max(peak, std::abs(sample));
            sum += static_cast<double>(sample) * static_cast<double>(sample);
        }
        std::lock_guard lock(self->mutex);
        self->period.sum_of_squares += sum;
        self->period.count += delivered->size();
        self->period.peak = std::max(self->period.peak, peak);
        return hal::status::ok;
    }
};

void meter_loop(MeterAccumulator& accumulator, const MeterSink& sink, const std::atomic<bool>& stop) {
    // A stop set before the first round gives no reading at all, while one set during the sleep
    // still lets that period's reading out.
    if (stop.load()) return;
    do {
        hal::sleep_for(kMeterPeriod);
        if (sink) sink(meter_reading(accumulator.take()));
    } while (!stop.load());
}

}  // namespace

core::MeterReading meter_reading(const MeterPeriod& period) {
    // A period without deliveries would divide zero by zero; it reads as silence instead. Samples
    // 0.5 and -0.5 give sqrt(0.5 / 2) = 0.5, about -6 dB.
    const float rms = period.count == 0
                          ? 0.0f
                          : static_cast<float>(std::sqrt(period.sum_of_squares / static_cast<double>(period.count)));
    core::MeterReading reading;
    reading.rms_db = level_db(rms);
    reading.peak_db = level_db(period.peak);
    // Judged by the peak, not the RMS: a single sample above 0.01 in the period is enough.
    reading.signal_detected = reading.peak_db > kDetectionThresholdDb;
    reading.sample_count =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(period.count, std::numeric_limits<std::uint32_t>::max()));
    return reading;
}

std::expected<core::PlaybackHandle, core::AudioError> start_mic_meter(std::string_view input_uid,
                                                                      std::uint16_t input_channel, MeterSink sink) {
    auto unit = open_input_unit(input_uid, input_channel);
    if (!unit) return std::unexpected(unit.error());
    auto accumulator = std::make_shared<MeterAccumulator>();
    // The callback pulls its samples through this id, so it must be set before the callback is
    // installed.
    accumulator->unit = unit->id();
    unit->keep_alive(accumulator);
    if (auto r = unit->initialize(); !r) return std::unexpected(r.error());
    if (auto r = unit->install_callback(MeterAccumulator::proc, accumulator.get(), "set mic meter callback"); !r) {
        return std::unexpected(r.error());
    }
    if (auto r = unit->start(); !r) return std::unexpected(r.error());

    Session session;
    if (auto r = start_worker(session, [accumulator, sink = std::move(sink),
                                        stop = session.stop] { meter_loop(*accumulator, sink, *stop); });
        !r) {
        return std::unexpected(r.error());
    }
    // Moved in only after the worker has started; on a failure above, the local unit is disposed
    // of when the function returns.
    session.units.push_back(std::move(*unit));
    return core::PlaybackHandle{register_session(std::move(session))};
}

}  // namespace sonmerith::audio
