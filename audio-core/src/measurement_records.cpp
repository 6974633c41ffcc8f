/*
 * Turns measurement records into JSON objects, one overload per type, with fixed key names that
 * readers of the JSON depend on. Floating-point fields mostly pass through json_float, so a value
 * that is not finite is stored as null. Progress records reuse the phase overload for their phase
 * name.
 */
#include "sonmerith/core/measurement_records.hpp"

namespace sonmerith::core {

JsonValue to_json(const ChannelCaps& caps) {
    JsonValue json = JsonValue::object();
    json["inputs"] = caps.inputs;
    json["outputs"] = caps.outputs;
    return json;
}

JsonValue to_json(const PlaybackHandle& handle) {
    JsonValue json = JsonValue::object();
    json["handle"] = handle.handle;
    return json;
}

JsonValue to_json(const NoiseResult& result) {
    JsonValue json = JsonValue::object();
    json["noise_db"] = json_float(result.noise_db);
    return json;
}

JsonValue to_json(const CaptureResult& result) {
    JsonValue json = JsonValue::object();
    json["samples"] = json_value_of(result.samples);
    json["sr"] = result.sr;
    json["short_start"] = result.short_start;
    json["long_l_start"] = result.long_l_start;
    json["long_r_start"] = result.long_r_start;
    json["short_duration_s"] = json_float(result.short_duration_s);
    json["long_duration_s"] = json_float(result.long_duration_s);
    json["start_hz"] = json_float(result.start_hz);
    json["end_hz"] = json_float(result.end_hz);
    return json;
}

JsonValue to_json(const MeterReading& reading) {
    JsonValue json = JsonValue::object();
    // A level of minus infinity, as digital silence can give, comes out as null here.
    json["rms_db"] = json_float(reading.rms_db);
    json["peak_db"] = json_float(reading.peak_db);
    json["signal_detected"] = reading.signal_detected;
    json["sample_count"] = reading.sample_count;
    return json;
}

JsonValue to_json(CapturePhase phase) {
    // There is no default case, so a compiler that warns about unhandled enumerators can point out
    // a newly added phase.
    switch (phase) {
        case CapturePhase::Preroll: return "preroll";
        case CapturePhase::Short: return "short";
        case CapturePhase::LongL: return "longL";
        case CapturePhase::LongR: return "longR";
        case CapturePhase::Tail: return "tail";
    }
    // Reached only by a value outside the listed phases, which is reported as the first one.
    return "preroll";
}

JsonValue to_json(const CaptureProgress& progress) {
    JsonValue json = JsonValue::object();
    json["phase"] = to_json(progress.phase);
    json["elapsed_s"] = json_float(progress.elapsed_s);
    json["total_s"] = json_float(progress.total_s);
    return json;
}

JsonValue to_json(const CenteringCapture& capture) {
    JsonValue json = JsonValue::object();
    json["capture"] = json_value_of(capture.capture);
    json["separation_samples"] = capture.separation_samples;
    json["sr"] = capture.sr;
    return json;
}

}  // namespace sonmerith::core
