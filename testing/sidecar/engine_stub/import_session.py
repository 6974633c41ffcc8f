"""The import page's session: creation, the uploaded session file and microphone calibration,
room metadata, the assignment of measurements to capture slots and the qualification.

The session file is not parsed: an upload yields the seeded measurements (`import_measurements`,
by default six sweeps named the way a measurement program names them). Each measurement's
channel is read from its name; its position is set only by an assignment."""

import re

from . import sessions
from .multipart import form_fields, one_file_or_refusal
from .routes import detail_answer, json_answer, request_json

POSITIONS = ("P1", "P2", "P3")
CHANNELS = ("L", "R")
SESSION_FILE_SUFFIX = ".mdat"
CALIBRATION_SUFFIXES = (".txt", ".cal")
# Dimension values of an imported session that the stand-in cannot measure.
FIXED_DIMENSIONS = {"repeatability": 0.9, "timing_integrity": 0.95, "signal_quality": 0.88, "lr_consistency": 0.93}


def channel_from_name(name):
    """"L" or "R": the first l or r of the name once its position tokens (p1..p3) are taken out."""
    rest = re.sub(r"p[1-3]", " ", name.lower())
    found = re.search(r"[lr]", rest)
    return found.group(0).upper() if found else "L"


def measurements_from_upload(state, filename, count_before):
    """The measurements a session file yields: the seeded list, or the seeded object's list for
    this file name (its "*" list for any other name), else the default six."""
    seeded = state.seed_value("import_measurements")
    if isinstance(seeded, dict):
        seeded = seeded.get(filename, seeded.get("*"))
    items = seeded if isinstance(seeded, list) else list(sessions.DEFAULT_MEASUREMENT_NAMES)
    made = []
    for offset, item in enumerate(items, start=count_before + 1):
        if isinstance(item, dict):
            entry = {"id": f"m{offset}", "name": f"Measurement {offset}", "channel": None, "position": None}
            entry.update(item)
            if entry["channel"] is None:
                entry["channel"] = channel_from_name(str(entry["name"]))
        else:
            entry = sessions.measurement(offset, str(item), channel_from_name(str(item)), None)
        made.append(entry)
    return made


def create_session(request, state):
    return json_answer({"id": sessions.create(state)})


def upload_measurements(request, state):
    record, refusal = sessions.record_or_refusal(state, request.params["id"])
    if refusal:
        return refusal
    fields = form_fields(request)
    if fields is None:
        return detail_answer(400, "expected a multipart form")
    files = [f for f in fields if f.name == "files" and f.filename is not None]
    if not files:
        return detail_answer(400, "the form has no file under \"files\"")
    for upload in files:
        if not upload.filename.lower().endswith(SESSION_FILE_SUFFIX):
            return detail_answer(422, f"Only .mdat files are accepted. Got: {upload.filename}")
    # Every upload replaces what the session held: the page starts a new session per file, and
    # an earlier assignment or qualification no longer applies.
    added = []
    for upload in files:
        added += measurements_from_upload(state, upload.filename, len(added))
    with state.lock:
        record.update(measurements=added, status="uploaded", qualification=None, assignments=[])
        answer = {"session_id": record["id"], "measurements": list(added)}
    return json_answer(answer)


def upload_mic_cal(request, state):
    record, refusal = sessions.record_or_refusal(state, request.params["id"])
    if refusal:
        return refusal
    upload, refusal = one_file_or_refusal(request)
    if refusal:
        return refusal
    if not upload.filename.lower().endswith(CALIBRATION_SUFFIXES):
        return detail_answer(422, f"Only .txt and .cal calibration files are accepted. Got: {upload.filename}")
    with state.lock:
        record["mic_cal"] = upload.filename
    return json_answer({"mic_cal": upload.filename})


def put_metadata(request, state):
    record, refusal = sessions.record_or_refusal(state, request.params["id"])
    if refusal:
        return refusal
    body = request_json(request)
    if body is None:
        return detail_answer(400, "body is not a JSON object")
    for key in ("room_name", "speakers"):
        if not isinstance(body.get(key, ""), str):
            return detail_answer(422, f"{key} must be text")
    with state.lock:
        record["room_name"] = body.get("room_name", "")
        record["speakers"] = body.get("speakers", "")
    return json_answer({"room_name": record["room_name"], "speakers": record["speakers"]})


def checked_assignments(body, measurement_ids):
    """The assignments as (measurement id, position, channel), or a refusal text."""
    items = body.get("assignments")
    if not isinstance(items, list):
        return None, "assignments must be a list"
    seen_ids, seen_slots, checked = set(), set(), []
    for number, item in enumerate(items, start=1):
        if not isinstance(item, dict):
            return None, f"assignment {number} is not an object"
        mid, position, channel = item.get("measurement_id"), item.get("position"), item.get("channel")
        if mid not in measurement_ids:
            return None, f"assignment {number} names no measurement of this session"
        if position not in POSITIONS or channel not in CHANNELS:
            return None, f"assignment {number} needs a position P1, P2 or P3 and a channel L or R"
        if mid in seen_ids or (position, channel) in seen_slots:
            return None, f"assignment {number} repeats a measurement or a slot"
        seen_ids.add(mid)
        seen_slots.add((position, channel))
        checked.append((mid, position, channel))
    return checked, None


def put_assignments(request, state):
    record, refusal = sessions.record_or_refusal(state, request.params["id"])
    if refusal:
        return refusal
    body = request_json(request)
    if body is None:
        return detail_answer(400, "body is not a JSON object")
    with state.lock:
        ids = {m.get("id") for m in record["measurements"]}
    checked, problem = checked_assignments(body, ids)
    if problem:
        return detail_answer(422, problem)
    warnings = [w for w in state.seed_value("timing_warnings") if isinstance(w, str)]
    if len(checked) < 6:
        warnings.append(f"Only {len(checked)} of 6 capture slots are assigned — the timing check needs all three "
                        "positions for both speakers.")
    slots = {mid: (position, channel) for mid, position, channel in checked}
    with state.lock:
        for m in record["measurements"]:
            position, channel = slots.get(m.get("id"), (None, m.get("channel")))
            m["position"], m["channel"] = position, channel
        record["assignments"] = [{"measurement_id": mid, "position": p, "channel": c} for mid, p, c in checked]
        record["qualification"] = None
    return json_answer({"assignments": len(checked), "timing_pattern": {"warnings": warnings}})


def capability_of(overall):
    if overall < 0.4:
        return "redo"
    if overall < 0.6:
        return "limited"
    if overall < 0.8:
        return "magnitude_first"
    return "full"


def qualification(record):
    assigned = record.get("assignments") or []
    repeats = {c: sum(1 for a in assigned if a["channel"] == c) for c in CHANNELS}
    completeness = round(len({(a["position"], a["channel"]) for a in assigned}) / 6.0, 3)
    mic_calibration = 1.0 if record.get("mic_cal") else 0.35
    dimensions = dict(FIXED_DIMENSIONS, mic_calibration=mic_calibration)
    overall = round((completeness + sum(dimensions.values())) / (1 + len(dimensions)), 3)
    warnings = []
    if not record.get("mic_cal"):
        warnings.append("No mic calibration file: accuracy in the highs is reduced.")
    for channel, side in (("L", "left"), ("R", "right")):
        if repeats[channel] < 3:
            warnings.append(f"Only {repeats[channel]} sweep(s) of the {side} speaker — three positions are expected.")
    return {
        # lr_consistency also under confidence, where the audition page reads it.
        "confidence": {"overall": overall, "completeness": completeness,
                       "lr_consistency": FIXED_DIMENSIONS["lr_consistency"]},
        "capability": capability_of(overall),
        "repeatability_l": {"num_repeats": repeats["L"], "passed": repeats["L"] >= 3},
        "repeatability_r": {"num_repeats": repeats["R"], "passed": repeats["R"] >= 3},
        "validation": {"timing_coherent": True},
        **dimensions,
        "warnings": warnings,
    }


def qualify(request, state):
    record, refusal = sessions.record_or_refusal(state, request.params["id"])
    if refusal:
        return refusal
    with state.lock:
        has_measurements = bool(record["measurements"])
        has_assignments = bool(record.get("assignments"))
    if not has_measurements:
        return detail_answer(400, "upload measurements before qualifying")
    if not has_assignments:
        return detail_answer(400, "assign measurements to capture positions before qualifying")
    seeded = state.seed_value("qualify")
    with state.lock:
        answer = seeded if isinstance(seeded, dict) else qualification(record)
        record["qualification"] = answer
        record["status"] = "qualified"
    return json_answer(answer)


PATTERN_ROUTES = {
    ("POST", "/api/v1/sessions/{id}/measurements"): upload_measurements,
    ("POST", "/api/v1/sessions/{id}/mic-cal"): upload_mic_cal,
    ("PUT", "/api/v1/sessions/{id}/metadata"): put_metadata,
    ("PUT", "/api/v1/sessions/{id}/measurements/assignments"): put_assignments,
    ("POST", "/api/v1/sessions/{id}/qualify"): qualify,
}
ROUTES = {("POST", "/api/v1/sessions"): create_session}
