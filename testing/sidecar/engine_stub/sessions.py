"""Analysis sessions: one id space with the capture sessions. A session is made by the import
page (POST /api/v1/sessions), by a seed, by a capture, or is named by a profile file; the
generate and audition routes work on any of them. This module keeps the records and answers
the list and the read; import_session.py, generate.py and audition.py change them.

A record is created on first use from `default_record` (a qualified room session of six
measurements, the shape the pages read) and, for a capture session, follows the capture's
progress live: its status, its measurements (two per captured position) and its
qualification."""

import copy
import time
import uuid

from . import data_dir
from . import state as state_module
from . import ui_frame
from .routes import detail_answer, json_answer

INTENSITY_NAMES = ("Subtle", "Gentle", "Light", "Moderate", "Balanced", "Firm", "Strong", "Tight", "Precise",
                   "Full")
DEFAULT_MEASUREMENT_NAMES = ("L_P1", "R_P1", "L-P2", "R P2", "P3L", "P3_R")
# Statuses from which audition data exists (a correction has been generated).
CORRECTED = ("corrected", "verified")


def default_levels():
    """Per-level figures of a generated correction: a higher level fits the target closer and
    needs a little more make-up gain."""
    return [{"level": n, "label": INTENSITY_NAMES[n - 1],
             "rmse_l": round(4.1 - 0.3 * n, 2), "rmse_r": round(4.3 - 0.3 * n, 2),
             "rmse_improvement_l": round(0.3 * n, 2), "rmse_improvement_r": round(0.28 * n, 2),
             "restore_bypass_gain_db": round(0.2 + 0.12 * n, 2), "clip_safe_gain_db": round(-0.5 - 0.25 * n, 2)}
            for n in range(1, 11)]


def measurement(number, name, channel, position):
    return {"id": f"m{number}", "name": name, "channel": channel, "position": position}


def default_record(session_id):
    slots = [("L", "P1"), ("R", "P1"), ("L", "P2"), ("R", "P2"), ("L", "P3"), ("R", "P3")]
    return {
        "id": session_id,
        "status": "qualified",
        "created": time.time(),
        "room_name": "Listening room",
        "speakers": "",
        "measurements": [measurement(n, name, ch, pos)
                         for n, (name, (ch, pos)) in enumerate(zip(DEFAULT_MEASUREMENT_NAMES, slots), start=1)],
        "mic_cal": None,
        "qualification": {"confidence": {"overall": 0.87, "completeness": 1.0, "lr_consistency": 0.93},
                          "capability": "full"},
        "alignment": {"detected": True, "polarity_inverted": False, "delay_ms": 0.21, "threshold_ms": 0.5,
                      "confidence": 0.92, "needs_polarity_correction": False, "needs_delay_correction": False,
                      "delay_samples": 10},
        "target": None,
        "filters": [{"tap_length": 256}],
        "verification_l": {"rmse_after_db": 1.9, "rmse_improvement_db": 2.4, "tonal_tilt_after_db_per_oct": -0.1,
                           "modal_peak_reduction_db": 6.5},
        "correction_plans": [{"max_cut_db": -8.4, "max_boost_db": 3.2}, {"max_cut_db": -7.1, "max_boost_db": 4.0}],
        "analysis_results": [{"tonal_tilt_db_per_octave": -0.8}],
        "intensity_levels": default_levels(),
        # The profiles generated from this session: {slug, target_curve, room_blend}, or a
        # seeded earlier profile that need not be on disk ({target_curve, room_blend} or
        # {target_curve, unreadable: true, modified_at}).
        "profiles": [],
        "progress": {"status": "idle", "phase": "idle", "level": 0, "total_levels": 10, "label": ""},
    }


def install_seeded(state, records):
    """Seed installer: each seeded record replaces the live one of its id."""
    with state.lock:
        for session_id, fields in records.items():
            record = default_record(session_id)
            if isinstance(fields, dict):
                record.update(fields)
            record["id"] = session_id
            state.analysis_sessions.pop(session_id, None)
            state.analysis_sessions[session_id] = record


state_module.SEED_INSTALLERS["session_records"] = install_seeded


def profile_session_ids():
    ids = []
    folder = data_dir.profiles_dir()
    if folder.is_dir():
        for path in sorted(folder.glob("*.sonmerith")):
            try:
                meta = ui_frame.read_profile(path)
            except (OSError, ValueError, UnicodeDecodeError):
                continue
            if isinstance(meta.get("session_id"), str):
                ids.append(meta["session_id"])
    return ids


def known_ids(state):
    """Every session id in listing order (records, seeded ids, captures, profile files), less
    the ones a test hid."""
    with state.lock:
        ordered = list(state.analysis_sessions) + list(state.seeds["sessions"]) + list(state.capture_sessions)
        hidden = set(state.seeds["missing_sessions"])
    ordered += profile_session_ids()
    seen = set()
    return [i for i in ordered if isinstance(i, str) and not (i in seen or seen.add(i)) and i not in hidden]


def exists(state, session_id):
    return session_id in known_ids(state)


def record_of(state, session_id):
    """The live record of a known session (made on first use), or None. Callers change it
    only under state.lock."""
    if not exists(state, session_id):
        return None
    with state.lock:
        record = state.analysis_sessions.get(session_id)
        if record is None:
            record = default_record(session_id)
            if session_id in state.capture_sessions:
                record.update(status="created", measurements=[], qualification=None)
            state.analysis_sessions[session_id] = record
        return record


def record_or_refusal(state, session_id):
    record = record_of(state, session_id)
    return record, (None if record is not None else detail_answer(404, "session not found"))


def create(state):
    session_id = str(uuid.uuid4())
    record = default_record(session_id)
    record.update(status="created", measurements=[], qualification=None, room_name="")
    with state.lock:
        state.analysis_sessions[session_id] = record
    return session_id


def capture_view(capture):
    """Status, measurements and qualification of a capture session as it stands."""
    completed = list(capture["completed"])
    if capture.get("qualification"):
        status = "qualified"
    elif completed:
        status = "uploaded"
    else:
        status = "created"
    measurements = []
    for position in completed:
        for channel in ("L", "R"):
            measurements.append({"id": f"{position}_{channel}", "name": f"{position}_{channel}",
                                 "channel": channel, "position": position})
    qualification = None
    answer = capture.get("qualification")
    if isinstance(answer, dict):
        confidence = answer.get("confidence")
        dimensions = answer.get("dimensions") if isinstance(answer.get("dimensions"), dict) else {}
        overall = confidence if isinstance(confidence, (int, float)) else None
        qualification = {"confidence": dict(dimensions, overall=overall), "capability": answer.get("capability")}
    return {"status": status, "measurements": measurements, "qualification": qualification,
            "completed_positions": completed}


# The keys a read answers besides the id; internal bookkeeping stays out.
PUBLIC_KEYS = ("status", "room_name", "speakers", "measurements", "mic_cal", "qualification", "alignment", "target",
               "filters", "verification_l", "correction_plans", "analysis_results")


def view(state, session_id):
    record = record_of(state, session_id)
    if record is None:
        return None
    with state.lock:
        answer = {"id": session_id, **{k: copy.deepcopy(record[k]) for k in PUBLIC_KEYS if k in record}}
        capture = state.capture_sessions.get(session_id)
        answer["kind"] = "capture" if capture else "analysis"
        answer["completed_positions"] = []
        if capture:
            live = capture_view(capture)
            # A capture session that went on to analysis or correction keeps that later status.
            if record["status"] in ("created", "uploaded", "qualified"):
                answer["status"] = live["status"]
            answer.update(measurements=live["measurements"], qualification=live["qualification"],
                          completed_positions=live["completed_positions"])
    return answer


def get_session(request, state):
    answer = view(state, request.params["id"])
    if answer is None:
        return detail_answer(404, "session not found")
    return json_answer(answer)


def list_sessions(request, state):
    entries = []
    for session_id in known_ids(state):
        answer = view(state, session_id)
        if answer is not None:
            entries.append({"id": session_id, "status": answer["status"]})
    return json_answer({"sessions": entries})


def status_of(state, session_id):
    answer = view(state, session_id)
    return answer["status"] if answer else None


PATTERN_ROUTES = {("GET", "/api/v1/sessions/{id}"): get_session}
ROUTES = {("GET", "/api/v1/sessions"): list_sessions}
