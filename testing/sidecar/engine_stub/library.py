"""The profile library's per-profile endpoints: delete, stored settings, the response curves the
Control Surface graph draws (a room profile's curves need its source session, sessions.py).

Slugs reach these routes decoded once and free of separators (routes.decoded_part); the file of
a slug is only ever data_dir.profile_path(slug)."""

import math

from . import data_dir
from . import sessions
from . import ui_frame
from .routes import detail_answer, json_answer, request_json

BYPASS_TRIM_RANGE_DB = (-6.0, 3.0)
DEFAULT_POINTS = 200
MAX_POINTS = 2000


def existing_profile(slug):
    path = data_dir.profile_path(slug)
    return path if path is not None and path.is_file() else None


def delete_profile(request, state):
    slug = request.params["slug"]
    scripted = state.take_scripted_delete(slug)
    if scripted is not None:
        status = int(scripted.get("status", 409))
        detail = scripted.get("detail", "profile is loaded right now" if status == 409 else "not found")
        return detail_answer(status, detail)
    path = existing_profile(slug)
    if path is None:
        return detail_answer(404, "not found")
    try:
        path.unlink()
    except FileNotFoundError:
        return detail_answer(404, "not found")
    except OSError as failure:
        return detail_answer(500, f"could not remove the profile: {failure.strerror}")
    with state.lock:
        state.profile_settings.pop(slug, None)
        state.generated_profile_sessions.pop(slug, None)
    return json_answer({"deleted": slug})


def get_settings(request, state):
    slug = request.params["slug"]
    if existing_profile(slug) is None:
        return detail_answer(404, "not found")
    with state.lock:
        stored = dict(state.profile_settings.get(slug, {}))
    return json_answer({"bypass_trim_db": stored.get("bypass_trim_db", 0.0)})


def put_settings(request, state):
    slug = request.params["slug"]
    if existing_profile(slug) is None:
        return detail_answer(404, "not found")
    body = request_json(request)
    if body is None:
        return detail_answer(400, "body is not a JSON object")
    trim = body.get("bypass_trim_db")
    low, high = BYPASS_TRIM_RANGE_DB
    if type(trim) not in (int, float) or not math.isfinite(trim) or not low <= trim <= high:
        return detail_answer(400, f"bypass_trim_db must be a number from {low:g} to {high:g}")
    with state.lock:
        state.profile_settings[slug] = {"bypass_trim_db": float(trim)}
    return json_answer({"bypass_trim_db": float(trim)})


def known_session_ids(state):
    """Capture sessions, analysis sessions, seeded ids and the sessions the profile files were
    made from, less the ones a test hid."""
    return set(sessions.known_ids(state))


# ---- response curves -----------------------------------------------------------------------

def log_grid(points):
    if points == 1:
        return [20.0]
    ratio = math.log(20000.0 / 20.0)
    return [20.0 * math.exp(ratio * i / (points - 1)) for i in range(points)]


def curve_on_grid(curve, grid):
    """A stored display curve {frequencies, magnitude_db}, interpolated linearly over log
    frequency onto the grid and held flat past its ends; None when it is unusable."""
    if not isinstance(curve, dict):
        return None
    freqs, mags = curve.get("frequencies"), curve.get("magnitude_db")
    if not isinstance(freqs, list) or not isinstance(mags, list) or len(freqs) != len(mags) or len(freqs) < 2:
        return None
    pairs = sorted((float(f), float(m)) for f, m in zip(freqs, mags)
                   if isinstance(f, (int, float)) and isinstance(m, (int, float)) and f > 0)
    if len(pairs) < 2:
        return None
    out = []
    j = 0
    for f in grid:
        if f <= pairs[0][0]:
            out.append(pairs[0][1])
            continue
        if f >= pairs[-1][0]:
            out.append(pairs[-1][1])
            continue
        while pairs[j + 1][0] < f:
            j += 1
        (f0, m0), (f1, m1) = pairs[j], pairs[j + 1]
        t = math.log(f / f0) / math.log(f1 / f0)
        out.append(m0 + (m1 - m0) * t)
    return out


def synthetic_room(grid):
    """A room-like response: a bass mode near 60 Hz, a dip near 180 Hz and a gentle treble fall."""
    def db(f):
        mode = 8.0 * math.exp(-(math.log(f / 60.0) / 0.25) ** 2)
        dip = -6.0 * math.exp(-(math.log(f / 180.0) / 0.2) ** 2)
        tilt = -1.5 * math.log2(f / 1000.0) if f > 1000.0 else 0.0
        return mode + dip + tilt
    return [db(f) for f in grid]


def synthetic_target(grid, name):
    slope = {"flat": 0.0}.get(str(name or "").lower(), -0.8)  # dB per octave above 200 Hz
    return [slope * math.log2(f / 200.0) if f > 200.0 else 0.0 for f in grid]


def query_int(query, name, default, low, high):
    texts = query.get(name)
    if not texts:
        return default
    if len(texts) != 1 or not texts[0].isdigit() or not low <= int(texts[0]) <= high:
        raise ValueError(f"{name} must be an integer from {low} to {high}")
    return int(texts[0])


def get_response(request, state):
    slug = request.params["slug"]
    path = existing_profile(slug)
    if path is None or slug in state.seed_value("missing_responses"):
        return detail_answer(404, "not found")
    try:
        meta = ui_frame.read_profile(path)
    except (OSError, ValueError, UnicodeDecodeError):
        return detail_answer(404, "not found")
    headphone = meta.get("deployment_profile") == "headphone"
    with state.lock:
        generated_from = state.generated_profile_sessions.get(slug)
    session_id = meta.get("session_id", generated_from)
    # A room profile's curves come from its source session; without one on this machine the
    # measurements are unavailable.
    if not headphone and (not isinstance(session_id, str) or session_id not in known_session_ids(state)):
        return detail_answer(404, "not found")
    try:
        level = query_int(request.query, "level", None, 1, 10)
        points = query_int(request.query, "points", DEFAULT_POINTS, 1, MAX_POINTS)
    except ValueError as bad:
        return detail_answer(400, str(bad))
    if level is None:
        return detail_answer(400, "level must be an integer from 1 to 10")
    grid = log_grid(points)
    before = curve_on_grid(meta.get("display_before"), grid) or synthetic_room(grid)
    target = curve_on_grid(meta.get("effective_target"), grid) or synthetic_target(grid, meta.get("target_curve"))
    # Level 10 reaches the target; lower levels correct proportionally less.
    share = level / 10.0
    after = [b + (t - b) * share for b, t in zip(before, target)]
    return json_answer({"freqs": grid, "before": before, "after": after, "target": target,
                        "source": "headphone" if headphone else "room", "level": level})


PATTERN_ROUTES = {
    ("DELETE", "/api/v1/profiles/{slug}"): delete_profile,
    ("GET", "/api/v1/profiles/{slug}/settings"): get_settings,
    ("PUT", "/api/v1/profiles/{slug}/settings"): put_settings,
    ("GET", "/api/v1/profiles/{slug}/response"): get_response,
}
