"""Capture sessions of the measurement wizard: creation, the stage-1 save, centering pings,
position uploads with their sanity verdicts, retakes, the attached microphone and the
qualification. They share one id space with the analysis sessions (GET /api/v1/sessions/{id})."""

import array
import math
import struct
import sys
import time
import uuid

from . import signal_search
from .multipart import form_fields
from .routes import detail_answer, json_answer, request_json

POSITIONS = ("P1", "P2", "P3")
SPEED_OF_SOUND_CM_S = 34300.0
CENTERING_SWEEP = (0.3, 100.0, 22000.0)
MAX_RECORDING_S = 120

AUDIO_CONFIG_KEYS = {"input_device": str, "output_device": str, "sample_rate": int, "input_channel": int,
                     "output_channel_l": int, "output_channel_r": int}
STAGE_1_KEYS = {"mic_cal_path": str, "mic_input_channel": int, "mic_model_detected": str, "mic_id": str,
                "mic_cal_source": str, "mic_gain_level_db": (int, float, type(None))}
UPLOAD_FIELDS = ("capture", "short_start", "long_l_start", "long_r_start", "short_duration_s", "long_duration_s",
                 "start_hz", "end_hz", "pre_sweep_noise_db", "noise_warning")
OPTIONAL_UPLOAD_FIELD = "pre_sweep_snr_db"


def session_or_refusal(state, session_id):
    with state.lock:
        session = state.capture_sessions.get(session_id)
    return session, (None if session else detail_answer(404, "session not found"))


def create_session(request, state):
    session_id = str(uuid.uuid4())
    with state.lock:
        state.capture_sessions[session_id] = {"created": time.time(), "stage1": None, "mic": None,
                                              "completed": [], "positions": {}}
    return json_answer({"session_id": session_id})


def checked_object(body, name, keys):
    value = body.get(name)
    if not isinstance(value, dict):
        return f"{name} must be an object"
    for key, kind in keys.items():
        if key not in value:
            return f"{name}.{key} is missing"
        if not isinstance(value[key], kind) or isinstance(value[key], bool):
            return f"{name}.{key} has the wrong type"
    return None


def put_stage1(request, state):
    session, refusal = session_or_refusal(state, request.params["id"])
    if refusal:
        return refusal
    body = request_json(request)
    if body is None:
        return detail_answer(400, "body is not a JSON object")
    problem = checked_object(body, "audio_config", AUDIO_CONFIG_KEYS) or checked_object(body, "stage_1_state", STAGE_1_KEYS)
    if problem:
        return detail_answer(422, problem)
    with state.lock:
        session["stage1"] = {"audio_config": body["audio_config"], "stage_1_state": body["stage_1_state"]}
        completed = list(session["completed"])
    return json_answer({"completed_positions": completed})


def attach_mic(request, state):
    session, refusal = session_or_refusal(state, request.params["id"])
    if refusal:
        return refusal
    entry = state.seed_value("mic_library")
    with state.lock:
        session["mic"] = entry if isinstance(entry, dict) else None
    return json_answer({})


# ---- centering -----------------------------------------------------------------------------

def centering_offset_cm(capture, separation, sample_rate):
    """How far right of centre the microphone stands: the left ping's arrival against the right
    ping's arrival less the spacing the player put between them, as half a path difference.

    The right ping is looked for only near the left one's arrival plus the spacing (within a
    path difference of several metres), so a long latency that carries the left ping's end past
    the spacing cannot pass for the right ping's start."""
    duration, low_hz, high_hz = CENTERING_SWEEP
    length = round(duration * sample_rate)
    template = signal_search.sweep_head(duration, low_hz, high_hz, sample_rate, length)
    block = 64
    # Most of a ping recording is quiet (lead-in, gap, tail): its quieter blocks are the floor.
    quiet = signal_search.percentile(signal_search.block_levels(capture, 0, len(capture), block), 0.1)
    left = signal_search.find_sweep_start(capture, template, 0, separation, quiet, block)
    if left is None:
        return None
    reach = sample_rate // 100
    right = signal_search.find_sweep_start(capture, template, left + separation - reach,
                                           left + separation + reach + length, quiet, block)
    if right is None:
        return None
    return (left - (right - separation)) / sample_rate * SPEED_OF_SOUND_CM_S / 2.0


def measure_centering(request, state):
    session, refusal = session_or_refusal(state, request.params["id"])
    if refusal:
        return refusal
    body = request_json(request)
    if body is None:
        return detail_answer(400, "body is not a JSON object")
    capture, separation, sample_rate = body.get("capture"), body.get("separation_samples"), body.get("sr")
    if type(sample_rate) is not int or not 8000 <= sample_rate <= 192000:
        return detail_answer(422, "sr must be an integer sample rate")
    if type(separation) is not int or separation <= 0:
        return detail_answer(422, "separation_samples must be a positive integer")
    if (not isinstance(capture, list) or len(capture) > MAX_RECORDING_S * sample_rate
            or not all(type(v) in (int, float) and math.isfinite(v) for v in capture)):
        return detail_answer(422, "capture must be a list of finite numbers")
    if len(capture) < separation + round(CENTERING_SWEEP[0] * sample_rate):
        return detail_answer(422, "the recording is shorter than the two pings")
    offset = centering_offset_cm(array.array("f", capture), separation, sample_rate)
    if offset is None:
        return detail_answer(422, "no ping found in the recording")
    return json_answer({"offset_cm": offset})


# ---- position uploads ----------------------------------------------------------------------

def wav_samples(data):
    """(samples, sample rate) of a WAV file laid out exactly as the wizard writes it: a 44-byte
    header (mono, 32-bit IEEE float, no other chunk) and the samples; else a reason."""
    if len(data) < 44 or (len(data) - 44) % 4:
        return None, "the WAV file is not 44 bytes of header and whole 4-byte samples"
    riff, riff_size, wave, fmt, fmt_size, code, channels, rate, byte_rate, align, bits, tag, data_size = \
        struct.unpack_from("<4sI4s4sIHHIIHH4sI", data)
    n = (len(data) - 44) // 4
    expected = (b"RIFF", 36 + 4 * n, b"WAVE", b"fmt ", 16, 3, 1, rate, 4 * rate, 4, 32, b"data", 4 * n)
    found = (riff, riff_size, wave, fmt, fmt_size, code, channels, rate, byte_rate, align, bits, tag, data_size)
    names = ("RIFF tag", "RIFF size", "WAVE tag", "fmt tag", "format block size", "format code", "channels",
             "sample rate", "byte rate", "block align", "bits per sample", "data tag", "data size")
    for name, want, got in zip(names, expected, found):
        if want != got:
            return None, f"WAV header: {name} is {got!r}, expected {want!r}"
    if rate == 0:
        return None, "WAV header: sample rate is 0"
    samples = array.array("f")
    samples.frombytes(data[44:])
    if sys.byteorder != "little":
        samples.byteswap()
    return samples, rate


def parse_upload(fields):
    """The upload's values by name, or a refusal text: every field present, in the wizard's
    order, numbers as numbers."""
    names = [f.name for f in fields]
    expected = list(UPLOAD_FIELDS)
    if names not in (expected, expected + [OPTIONAL_UPLOAD_FIELD]):
        return None, f"form fields must be {', '.join(UPLOAD_FIELDS)} (then {OPTIONAL_UPLOAD_FIELD}), in that order"
    by_name = {f.name: f for f in fields}
    values = {"capture": by_name["capture"]}
    try:
        for name in ("short_start", "long_l_start", "long_r_start"):
            values[name] = int(by_name[name].text())
        for name in ("short_duration_s", "long_duration_s", "start_hz", "end_hz", "pre_sweep_noise_db"):
            values[name] = float(by_name[name].text())
        if OPTIONAL_UPLOAD_FIELD in by_name:
            values[OPTIONAL_UPLOAD_FIELD] = float(by_name[OPTIONAL_UPLOAD_FIELD].text())
    except (ValueError, UnicodeDecodeError) as bad:
        return None, f"a number field does not read as a number ({bad})"
    if not all(math.isfinite(v) for v in values.values() if isinstance(v, float)):
        return None, "number fields must be finite"
    if by_name["noise_warning"].text() not in ("true", "false"):
        return None, "noise_warning must be true or false"
    values["noise_warning"] = by_name["noise_warning"].text() == "true"
    if not 0 < values["start_hz"] < values["end_hz"] or values["long_duration_s"] <= 0:
        return None, "the sweep band and length must be positive and rising"
    return values, None


def noise_level(samples, rate, short_start):
    """The background level: the stretch before the first sweep when there is one, else the
    quietest blocks of the whole recording (long sweeps fill most of it)."""
    block = max(1, rate // 100)
    before = signal_search.block_levels(samples, 0, short_start, block)
    if len(before) >= 5:
        return signal_search.percentile(before, 0.5)
    return signal_search.percentile(signal_search.block_levels(samples, 0, len(samples), block), 0.02)


def long_sweep_verdict(samples, rate, start, values, noise, side):
    """{"passed", "reason"} for one long sweep, with its arrival and level when it was found.
    Found means: its level rises above the noise after its start (within 1.5 s, the room and
    the interface's latency), it lasts its whole length, and the recording holds all of it."""
    length = round(values["long_duration_s"] * rate)
    block = max(1, rate // 100)
    if start < 0 or start + length > len(samples):
        return {"passed": False, "reason": f"the recording does not hold the {side} sweep after its start"}
    search_from = max(0, start - rate // 10)
    levels = signal_search.block_levels(samples, search_from, start + length + rate * 3 // 2, block)
    loud = signal_search.percentile(levels, 0.9)
    if loud < 2.0 * noise:
        return {"passed": False, "reason": f"the {side} sweep was not heard above the background noise"}
    threshold = noise + 0.25 * (loud - noise)
    first = signal_search.first_block_above(levels, threshold)
    rough = search_from + first * block
    if rough + block <= start:
        return {"passed": False, "reason": f"sound arrived before the {side} sweep was played — the offsets do not match the recording"}
    if rough - start > rate * 3 // 2:
        return {"passed": False, "reason": f"the {side} sweep was not found within 1.5 s of its start"}
    head = signal_search.sweep_head(values["long_duration_s"], values["start_hz"], values["end_hz"], rate,
                                    min(length, rate // 20))
    arrival, _ = signal_search.best_lag(samples, head, max(start, rough - 2 * block), rough + 2 * block)
    if arrival + length > len(samples):
        return {"passed": False, "reason": f"the recording ends before the {side} sweep does"}
    held = signal_search.block_levels(samples, arrival, arrival + length, block)
    if sum(1 for level in held if level > threshold) < 0.7 * len(held):
        return {"passed": False, "reason": f"the {side} sweep breaks off before its end"}
    level = signal_search.percentile(held, 0.5)
    return {"passed": True, "arrival": arrival, "level_db": 20 * math.log10(max(level, 1e-12))}


def public_verdict(verdict):
    return {"passed": verdict["passed"], **({"reason": verdict["reason"]} if "reason" in verdict else {})}


def post_position(request, state):
    session, refusal = session_or_refusal(state, request.params["id"])
    if refusal:
        return refusal
    position = request.params["position"]
    if position not in POSITIONS:
        return detail_answer(404, "unknown position")
    fields = form_fields(request)
    if fields is None:
        return detail_answer(400, "expected a multipart form")
    values, problem = parse_upload(fields)
    if problem:
        return detail_answer(422, problem)
    upload = values["capture"]
    if upload.filename != f"{position}.wav":
        return detail_answer(422, f"the capture's file name must be {position}.wav")
    samples, rate_or_reason = wav_samples(upload.data)
    if samples is None:
        failed = {"passed": False, "reason": rate_or_reason}
        return json_answer({"l_sanity": failed, "r_sanity": failed})
    rate = rate_or_reason
    noise = max(noise_level(samples, rate, values["short_start"]), 1e-7)
    left = long_sweep_verdict(samples, rate, values["long_l_start"], values, noise, "left")
    right = long_sweep_verdict(samples, rate, values["long_r_start"], values, noise, "right")
    answer = {"l_sanity": public_verdict(left), "r_sanity": public_verdict(right)}
    if left["passed"] and right["passed"]:
        left_latency = left["arrival"] - values["long_l_start"]
        right_latency = right["arrival"] - values["long_r_start"]
        prominence = min(left["level_db"], right["level_db"]) - 20 * math.log10(noise)
        answer["inter_speaker_delay_ms"] = (right_latency - left_latency) / rate * 1000.0
        answer["anchor_prominence_db"] = prominence
        record = {"left_latency": left_latency, "right_latency": right_latency, "rate": rate,
                  "left_db": left["level_db"], "right_db": right["level_db"], "prominence_db": prominence,
                  "noise_db": values["pre_sweep_noise_db"], "noise_warning": values["noise_warning"]}
        with state.lock:
            session["positions"][position] = record
            if position not in session["completed"]:
                session["completed"].append(position)
    return json_answer(answer)


def delete_position(request, state):
    session, refusal = session_or_refusal(state, request.params["id"])
    if refusal:
        return refusal
    position = request.params["position"]
    with state.lock:
        if position not in session["completed"]:
            return detail_answer(404, "position not yet captured")
        session["completed"].remove(position)
        session["positions"].pop(position, None)
        session.pop("qualification", None)  # a retake asks for a new qualification
    return json_answer({})


# ---- qualification -------------------------------------------------------------------------

def clamp01(x):
    return max(0.0, min(1.0, x))


def spread(values):
    mean = sum(values) / len(values)
    return math.sqrt(sum((v - mean) ** 2 for v in values) / len(values))


def qualification(session):
    captures = [session["positions"][p] for p in POSITIONS]
    mic = session.get("mic") or {}
    cal_source = mic.get("cal_source")
    calibration = 1.0 if cal_source in ("file", "vendor") else 0.7 if cal_source == "generic" else 0.35
    latencies = [c["left_latency"] / c["rate"] * 1000.0 for c in captures]
    median = sorted(latencies)[1]
    worst_slip_ms = max(abs(v - median) for v in latencies)
    lr_gap_db = sum(abs(c["left_db"] - c["right_db"]) for c in captures) / len(captures)
    dimensions = {
        "completeness": 1.0,
        "mic_calibration": calibration,
        "repeatability": round(clamp01(1.0 - spread([c["left_db"] for c in captures] + [c["right_db"] for c in captures]) / 6.0), 3),
        "timing_integrity": round(clamp01(1.0 - max(0.0, worst_slip_ms - 1.0) / 9.0), 3),
        "signal_quality": round(clamp01((min(c["prominence_db"] for c in captures) - 10.0) / 40.0), 3),
        "lr_consistency": round(clamp01(1.0 - lr_gap_db / 12.0), 3),
        "capture_noise_score": round(clamp01((-30.0 - max(c["noise_db"] for c in captures)) / 40.0), 3),
    }
    confidence = round(sum(dimensions.values()) / len(dimensions), 3)
    if confidence < 0.4:
        capability = "redo"
    elif confidence < 0.6:
        capability = "limited"
    elif confidence < 0.8 or dimensions["timing_integrity"] < 0.7:
        capability = "magnitude_first"
    else:
        capability = "full"
    warnings = []
    if cal_source == "generic":
        warnings.append("A typical model curve stands in for your mic's own calibration, so confidence is a little lower.")
    elif calibration < 1.0:
        warnings.append("No mic calibration file: accuracy in the highs is reduced.")
    for position, capture in zip(POSITIONS, captures):
        if capture["noise_warning"]:
            warnings.append(f"{position} was captured over loud background noise.")
    if dimensions["lr_consistency"] < 0.7:
        warnings.append(f"Your speakers differ by {lr_gap_db:.1f} dB on average — check their placement and wiring.")
    return {"capability": capability, "confidence": confidence, "dimensions": dimensions, "warnings": warnings}


def qualify(request, state):
    session, refusal = session_or_refusal(state, request.params["id"])
    if refusal:
        return refusal
    with state.lock:
        missing = [p for p in POSITIONS if p not in session["completed"]]
    if missing:
        return detail_answer(400, f"complete all 3 positions before qualifying (missing: {', '.join(missing)})")
    seeded = state.seed_value("qualify")
    with state.lock:
        answer = seeded if isinstance(seeded, dict) else qualification(session)
        # Kept for the session read (GET /api/v1/sessions/{id}): the generate page shows it.
        session["qualification"] = answer
    return json_answer(answer)


PATTERN_ROUTES = {
    ("PUT", "/api/v1/capture/sessions/{id}/stage1"): put_stage1,
    ("POST", "/api/v1/capture/sessions/{id}/attach-mic"): attach_mic,
    ("POST", "/api/v1/capture/sessions/{id}/centering/measure"): measure_centering,
    ("POST", "/api/v1/capture/sessions/{id}/positions/{position}"): post_position,
    ("DELETE", "/api/v1/capture/sessions/{id}/positions/{position}"): delete_position,
    ("POST", "/api/v1/capture/sessions/{id}/qualify"): qualify,
}
ROUTES = {("POST", "/api/v1/capture/sessions"): create_session}
