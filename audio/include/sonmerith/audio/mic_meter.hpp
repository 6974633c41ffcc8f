#pragma once

// The live microphone level: one input channel measured 25 times a second until the meter's
// handle is stopped, so the user interface can show a level and tell whether the microphone
// hears anything.
//
// Every 40 ms the meter takes what the input delivered since the last reading and sends
// {rms_db, peak_db, signal_detected, sample_count}: both levels in dB relative to full scale,
// −120 for no signal (also when nothing was delivered at all), a signal counts as detected when
// the peak lies above −40 dBFS, and the count of samples the period held. A period that held
// none heard nothing: a device that runs late leaves some periods empty, and their −120 is no
// level of the room, so the count lets a reader tell the two apart. A meter whose device
// disappears goes on sending −120 readings, each with a count of 0.

#include "sonmerith/core/audio_error.hpp"
#include "sonmerith/core/measurement_records.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <string_view>

namespace sonmerith::audio {

// Receives each reading, on the meter's thread (also after the starting command has answered).
using MeterSink = std::function<void(const core::MeterReading&)>;

// What the input delivered during one meter period.
struct MeterPeriod {
    double sum_of_squares = 0;
    std::uint64_t count = 0;
    float peak = 0;  // largest absolute sample
};

core::MeterReading meter_reading(const MeterPeriod& period);

// Errors: those of opening the input unit; "initialize input unit", "set mic meter callback",
// "start input unit" (the unit is disposed of).
std::expected<core::PlaybackHandle, core::AudioError> start_mic_meter(std::string_view input_uid,
                                                                      std::uint16_t input_channel, MeterSink sink);

}  // namespace sonmerith::audio
