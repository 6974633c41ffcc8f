"""What the app and the plug-ins have loaded, and the last active profile.

The app reports its loaded profile with app-state and last-active; plug-ins are scripted (the
seed's "presence", or PUT /test/presence). The last active record is the file
runtime/last_active.json in the data directory, the same file the tray writes when the sidecar
cannot be reached, so a record either of them wrote is the one read back."""

import json
import time

from . import data_dir
from .routes import detail_answer, error_answer, json_answer, request_json

LAST_ACTIVE_FILE = "last_active.json"


def is_profile_file_name(value):
    """A profile file name "{id}.sonmerith" whose id is one plain name: the program turns the
    stored name back into a profile id and then into a file path, so no separator or dot
    prefix may pass."""
    return (isinstance(value, str) and value.endswith(".sonmerith") and len(value) > len(".sonmerith")
            and not value.startswith(".") and not any(c in value for c in "/\\\0"))


def is_level(value):
    return type(value) is int and 1 <= value <= 10


def computed_presence(state):
    """dot: "grey" without plug-ins, "amber" when a plug-in plays a profile (not none) other
    than the app's, else "green"; seeded keys replace the computed ones."""
    current = state.presence_copy()
    seeded = state.seed_value("presence")
    app = current["app"]
    plugins = seeded.get("plugins", current["plugins"])
    app_profile = app.get("active_profile") or ""
    mismatched = [p for p in plugins if isinstance(p, dict) and p.get("active_profile")
                  and p.get("active_profile") != app_profile]
    if not plugins:
        dot, message = "grey", ""
    elif mismatched:
        dot, message = "amber", "A plugin plays a different profile than the app."
    else:
        dot = "green"
        message = "1 plugin connected." if len(plugins) == 1 else f"{len(plugins)} plugins connected."
    answer = {"dot": dot, "app": app, "plugins": plugins, "plugin_count": len(plugins), "message": message}
    answer.update({k: v for k, v in seeded.items() if k in ("dot", "app", "plugin_count", "message")})
    return answer


def presence(request, state):
    return json_answer(computed_presence(state))


def read_last_active():
    try:
        record = json.loads((data_dir.runtime_dir() / LAST_ACTIVE_FILE).read_text(encoding="utf-8"))
    except (OSError, UnicodeDecodeError, json.JSONDecodeError):
        return None
    return record if isinstance(record, dict) else None


def last_active_record(profile, intensity):
    """The file's bytes: one compact object, keys in ascending order, nothing around it."""
    record = {"intensity": intensity, "profile": profile, "schema_version": 1,
              "ts_epoch_ms": max(0, time.time_ns() // 1_000_000)}
    return json.dumps(record, separators=(",", ":"), ensure_ascii=False).encode("utf-8")


def get_last_active(request, state):
    record = read_last_active() or {}
    profile = record.get("profile")
    intensity = record.get("intensity")
    return json_answer({"profile": profile if is_profile_file_name(profile) else None,
                        "intensity": intensity if is_level(intensity) else None})


def json_body_or_refusal(request):
    if request.headers.get("Content-Type", "").split(";")[0].strip() != "application/json":
        return None, error_answer(415, "Content-Type must be application/json")
    body = request_json(request)
    if body is None:
        return None, error_answer(400, "body is not a JSON object")
    return body, None


def post_last_active(request, state):
    body, refusal = json_body_or_refusal(request)
    if refusal:
        return refusal
    intensity = body.get("intensity")
    profile = body.get("profile")
    if not is_level(intensity):
        return error_answer(400, "intensity must be an integer from 1 to 10")
    if not is_profile_file_name(profile):
        return error_answer(400, "profile must be a file name {id}.sonmerith")
    try:
        data_dir.write_atomic(data_dir.runtime_dir(), LAST_ACTIVE_FILE, last_active_record(profile, intensity))
    except OSError as failure:
        return detail_answer(500, f"could not write {LAST_ACTIVE_FILE}: {failure.strerror}")
    state.set_last_active(profile, intensity)
    return json_answer({"ok": True})


def post_app_state(request, state):
    body, refusal = json_body_or_refusal(request)
    if refusal:
        return refusal
    profile = body.get("active_profile")
    intensity = body.get("intensity")
    if profile != "" and not is_profile_file_name(profile):
        return error_answer(400, "active_profile must be a file name {id}.sonmerith or empty")
    if not is_level(intensity):
        return error_answer(400, "intensity must be an integer from 1 to 10")
    state.set_last_active(profile or None, intensity)
    return json_answer({"ok": True})


def replace_presence(request, state):
    """Test control: the whole presence report the next GET /api/v1/presence answers."""
    body = request_json(request)
    if body is None:
        return error_answer(400, "body is not a JSON object")
    state.replace_presence(body)
    return json_answer({"ok": True})


ROUTES = {
    ("GET", "/api/v1/presence"): presence,
    ("GET", "/api/v1/presence/last-active"): get_last_active,
    ("POST", "/api/v1/presence/last-active"): post_last_active,
    ("POST", "/api/v1/presence/app-state"): post_app_state,
    ("PUT", "/test/presence"): replace_presence,
}
