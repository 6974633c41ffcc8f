"""What the audition page reads of a corrected session: the per-level summary and the preview
curves of one level (room, corrected, target), each level correcting a little more."""

from . import library
from . import sessions
from .routes import detail_answer, json_answer

SUMMARY_KEYS = ("level", "label", "rmse_l", "rmse_r")
DEFAULT_POINTS = 200
MAX_POINTS = 2000


def corrected_record(state, session_id):
    record, refusal = sessions.record_or_refusal(state, session_id)
    if refusal:
        return None, refusal
    if sessions.status_of(state, session_id) not in sessions.CORRECTED:
        return None, detail_answer(409, "no correction has been generated for this session yet")
    return record, None


def intensity(request, state):
    record, refusal = corrected_record(state, request.params["id"])
    if refusal:
        return refusal
    with state.lock:
        levels = [{k: lv[k] for k in SUMMARY_KEYS if k in lv} for lv in record["intensity_levels"] if isinstance(lv, dict)]
    return json_answer({"session_id": request.params["id"], "levels": levels})


def target_curve_name(record):
    target = record.get("target")
    if isinstance(target, dict):
        return target.get("name")
    return target if isinstance(target, str) else "harman"


def preview(request, state):
    session_id = request.params["id"]
    record, refusal = corrected_record(state, session_id)
    if refusal:
        return refusal
    try:
        points = library.query_int(request.query, "points", DEFAULT_POINTS, 2, MAX_POINTS)
        level = library.query_int(request.query, "level", 5, 1, 10)
    except ValueError as bad:
        return detail_answer(400, str(bad))
    with state.lock:
        levels = [lv for lv in record["intensity_levels"] if isinstance(lv, dict)]
        target_name = target_curve_name(record)
    metrics = next((lv for lv in levels if lv.get("level") == level), None)
    # Without per-level data a session shows level 5 at every level (and says so: no metrics).
    share = (level if metrics is not None else 5) / 10.0
    grid = library.log_grid(points)
    room_l = library.synthetic_room(grid)
    room_r = [v - 0.6 for v in room_l]
    target = library.synthetic_target(grid, target_name)

    def corrected(room):
        return [r + (t - r) * share for r, t in zip(room, target)]

    def avg(a, b):
        return [(x + y) / 2.0 for x, y in zip(a, b)]

    corrected_l, corrected_r = corrected(room_l), corrected(room_r)
    answer = {"session_id": session_id, "freqs": grid,
              "room": {"avg": avg(room_l, room_r), "l": room_l, "r": room_r},
              "corrected": {"avg": avg(corrected_l, corrected_r), "l": corrected_l, "r": corrected_r},
              "target": {"values": target}, "level": level}
    if metrics is not None:
        answer["level_metrics"] = {k: v for k, v in metrics.items() if k != "level"}
    return json_answer(answer)


PATTERN_ROUTES = {
    ("GET", "/api/v1/sessions/{id}/intensity"): intensity,
    ("GET", "/api/v1/sessions/{id}/preview"): preview,
}
