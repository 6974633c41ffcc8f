"""Correction generation: the alignment analysis, the target choice, the room correction with
its level-by-level progress, and the headphone correction. Both corrections write a real
ten-level profile (profile_writer.py) and refuse a name or target that would silently replace
an existing profile unless the request carries a resolution."""

import math
import re
import time
import unicodedata

from . import data_dir
from . import headphones
from . import profile_writer
from . import sessions
from . import targets
from . import ui_frame
from .routes import detail_answer, json_answer, request_json

TOTAL_LEVELS = 10
DEFAULT_LEVEL_MS = 100
NAME_RESOLUTIONS = ("new_version", "replace")
ROOM_RESOLUTIONS = ("new_version", "replace", "keep_both")
TARGET_LABELS = {"flat": "Flat", "gentle_tilt": "Gentle Tilt", "harman": "Harman", "studio": "Studio"}
# The correction options with their kinds; absent ones take the client's defaults.
CORRECT_OPTIONS = {"filter_engine": (str, "autonomous"), "room_blend": ((int, float), 0.4),
                   "speaker_lf_hz": ((int, float), 30), "boost_limit_db": ((int, float), 6),
                   "cut_limit_db": ((int, float), 20), "correction_mode": (str, "studio_balanced"),
                   "no_excess_phase": (bool, False), "apply_polarity_correction": (bool, False),
                   "apply_delay_correction": (bool, False)}


def profile_slug(name):
    text = unicodedata.normalize("NFKD", name).encode("ascii", "ignore").decode("ascii").lower()
    return re.sub(r"[^a-z0-9]+", "_", text).strip("_")[:64].strip("_") or "profile"


def existing_profile(slug):
    """What a name conflict says about the profile file of `slug`, or None when there is none."""
    path = data_dir.profile_path(slug)
    if path is None or not path.is_file():
        return None
    modified = int(path.stat().st_mtime)
    try:
        meta = ui_frame.read_profile(path)
    except (OSError, ValueError, UnicodeDecodeError):
        return {"unreadable": True, "modified_at": modified}
    return {"deployment_profile": meta.get("deployment_profile"), "room_name": meta.get("room_name"),
            "target_curve": meta.get("target_curve"), "modified_at": modified}


def name_conflict(name, existing):
    return json_answer({"detail": {"code": "name_conflict", "message": f"A profile named “{name}” already exists.",
                                   "profile_name": name, "existing": existing}}, 409)


def free_version(name, slug):
    for n in range(2, 1000):
        candidate_slug = f"{slug}_v{n}"
        if existing_profile(candidate_slug) is None:
            return f"{name} (v{n})", candidate_slug
    raise RuntimeError("no free version name")


def write_or_refusal(slug, room_name, target_curve, headphone_name=None):
    try:
        profile_writer.write(slug, room_name, target_curve, headphone_name)
    except profile_writer.WriteFailed as failure:
        return detail_answer(500, str(failure))
    return None


# ---- analysis and target -------------------------------------------------------------------

def analyze(request, state):
    record, refusal = sessions.record_or_refusal(state, request.params["id"])
    if refusal:
        return refusal
    if sessions.status_of(state, request.params["id"]) in ("created", "uploaded"):
        return detail_answer(409, "qualify the session before analysing it")
    with state.lock:
        if record["status"] in ("created", "uploaded", "qualified"):
            record["status"] = "analyzed"
        return json_answer({"alignment": dict(record["alignment"])})


def custom_target_or_refusal(state, slug, domain):
    if not isinstance(slug, str) or not slug:
        return None, detail_answer(422, "custom_target_slug must name a custom target")
    target = targets.find(state, slug)
    if target is None:
        return None, detail_answer(404, "custom target not found")
    if target["domain"] != domain:
        return None, detail_answer(422, f"“{target['name']}” is a {target['domain']} target — it can't drive a "
                                        f"{domain} correction")
    return target, None


def put_target(request, state):
    record, refusal = sessions.record_or_refusal(state, request.params["id"])
    if refusal:
        return refusal
    body = request_json(request)
    if body is None:
        return detail_answer(400, "body is not a JSON object")
    name = body.get("target_name")
    if name == "custom":
        custom, refusal = custom_target_or_refusal(state, body.get("custom_target_slug"), "room")
        if refusal:
            return refusal
        chosen = {"name": custom["name"], "target_name": "custom", "custom_target_slug": custom["slug"]}
    elif name in targets.BUILT_IN:
        chosen = {"name": name, "target_name": name, "custom_target_slug": None}
    else:
        return detail_answer(422, f"target_name must be one of {', '.join(targets.BUILT_IN)} or custom")
    with state.lock:
        record["target"] = chosen
    return json_answer({"target": chosen})


# ---- the room correction -------------------------------------------------------------------

def checked_options(body):
    if body is None:
        return None, "body is not a JSON object"
    options = {}
    for key, (kind, default) in CORRECT_OPTIONS.items():
        value = body.get(key)
        if value is None:
            value = default
        if not isinstance(value, kind) or (kind is not bool and isinstance(value, bool)):
            return None, f"{key} has the wrong type"
        if isinstance(value, float) and not math.isfinite(value):
            return None, f"{key} must be finite"
        options[key] = value
    if not 0 <= options["room_blend"] <= 1:
        return None, "room_blend must be from 0 to 1"
    resolution = body.get("resolution")
    if resolution is not None and resolution not in ROOM_RESOLUTIONS:
        return None, f"resolution must be one of {', '.join(ROOM_RESOLUTIONS)}"
    name = body.get("profile_name")
    if name is not None and (not isinstance(name, str) or not name.strip()):
        return None, "profile_name must be non-empty text"
    options["resolution"] = resolution
    options["profile_name"] = name.strip() if name else None
    return options, None


def earlier_profile_of_target(state, record, target_curve, blend, new_slug):
    """The existing side of a re-target conflict: an earlier profile of this session with the
    same target and another Top-End Character (or one that can no longer be read)."""
    with state.lock:
        earlier_profiles = [dict(p) for p in record["profiles"] if isinstance(p, dict)]
    for earlier in earlier_profiles:
        if str(earlier.get("target_curve", "")).casefold() != target_curve.casefold():
            continue
        slug = earlier.get("slug")
        if slug is not None:
            if slug == new_slug:
                continue
            on_disk = existing_profile(slug)
            if on_disk is None:
                continue  # deleted since: nothing to conflict with
            if on_disk.get("unreadable"):
                return {"unreadable": True, "modified_at": on_disk["modified_at"]}, slug
        if earlier.get("unreadable"):
            return {"unreadable": True, **({"modified_at": earlier["modified_at"]} if "modified_at" in earlier else {})}, slug
        earlier_blend = earlier.get("room_blend")
        if isinstance(earlier_blend, (int, float)) and abs(earlier_blend - blend) > 1e-9:
            return {"room_blend": earlier_blend}, slug
    return None, None


def set_progress(state, record, **values):
    with state.lock:
        record["progress"] = {"status": "generating", "phase": "designing", "level": 0,
                              "total_levels": TOTAL_LEVELS, "label": "", **values}


def run_levels(state, record):
    """Steps the progress through the ten levels at the seeded pace, parking at a seeded level
    until the test releases it."""
    run = state.seed_value("correct_run")
    level_ms = run.get("level_ms", DEFAULT_LEVEL_MS)
    level_ms = level_ms if isinstance(level_ms, (int, float)) and 0 <= level_ms <= 60000 else DEFAULT_LEVEL_MS
    labels = run.get("labels") if isinstance(run.get("labels"), list) else []
    for level in range(1, TOTAL_LEVELS + 1):
        label = labels[level - 1] if level <= len(labels) and isinstance(labels[level - 1], str) else ""
        set_progress(state, record, level=level, label=label)
        if run.get("hold_at_level") == level and run.get("hold") is not None:
            ui_frame.FRAME.hold_event(run["hold"]).wait(ui_frame.HOLD_LIMIT_S)
        elif level_ms:
            time.sleep(level_ms / 1000.0)


def correct(request, state):
    session_id = request.params["id"]
    record, refusal = sessions.record_or_refusal(state, session_id)
    if refusal:
        return refusal
    options, problem = checked_options(request_json(request))
    if problem:
        return detail_answer(422, problem)
    with state.lock:
        chosen = record["target"]
    # A seed may name the target as text or as {"name"}.
    target = {"name": chosen} if isinstance(chosen, str) else dict(chosen) if isinstance(chosen, dict) else None
    if target is None or not isinstance(target.get("name"), str):
        return detail_answer(400, "select a target before generating a correction")
    blend = float(options["room_blend"])
    label = TARGET_LABELS.get(target["name"], target["name"])
    name = options["profile_name"] or f"{label} {round(blend * 100)}%"
    slug = profile_slug(name)
    resolution = options["resolution"]
    existing = existing_profile(slug)
    earlier, earlier_slug = earlier_profile_of_target(state, record, target["name"], blend, slug)
    if resolution is None and existing is not None:
        return name_conflict(name, existing)
    if resolution is None and earlier is not None:
        return json_answer({"detail": {
            "code": "retarget_conflict", "message": f"A {label} profile already exists for this room.",
            "target_curve": target["name"], "existing": earlier, "incoming": {"room_blend": blend}}}, 409)
    if resolution in ("new_version", "keep_both") and existing is not None:
        name, slug = free_version(name, slug)
    with state.lock:
        if record["progress"]["status"] == "generating":
            return detail_answer(409, "a correction is already being generated for this session")
        record["progress"] = {"status": "generating", "phase": "starting", "level": 0,
                              "total_levels": TOTAL_LEVELS, "label": ""}
    finished = False
    try:
        run_levels(state, record)
        set_progress(state, record, level=TOTAL_LEVELS, phase="writing")
        failed = write_or_refusal(slug, name, target["name"])
        if failed:
            return failed
        finished = True
    finally:
        if not finished:
            set_progress(state, record, status="failed", phase="failed", level=TOTAL_LEVELS)
    replaced = resolution == "replace" and earlier is not None
    if replaced and earlier_slug not in (None, slug):
        old = data_dir.profile_path(earlier_slug)
        try:
            if old is not None:
                old.unlink()
        except OSError:
            pass  # already gone
    with state.lock:
        kept = []
        for p in (p for p in record["profiles"] if isinstance(p, dict)):
            same_target = str(p.get("target_curve", "")).casefold() == target["name"].casefold()
            if p.get("slug") == slug or (replaced and same_target and p.get("slug") in (None, earlier_slug)):
                continue
            kept.append(p)
        record["profiles"] = kept + [{"slug": slug, "target_curve": target["name"], "room_blend": blend}]
        record["status"] = "corrected"
        state.generated_profile_sessions[slug] = session_id
    set_progress(state, record, status="completed", phase="completed", level=TOTAL_LEVELS)
    return json_answer({"sonmerith_filename": f"{slug}.sonmerith", "profile_name": name, "slug": slug})


def correct_progress(request, state):
    record, refusal = sessions.record_or_refusal(state, request.params["id"])
    if refusal:
        return refusal
    with state.lock:
        return json_answer(dict(record["progress"]))


# ---- the headphone correction --------------------------------------------------------------

def generate_headphone(request, state):
    entry = headphones.find_entry(state, request.params["id"])
    if entry is None:
        return detail_answer(404, "headphone not found")
    body = request_json(request)
    if body is None:
        return detail_answer(400, "body is not a JSON object")
    target_name = body.get("target")
    if target_name == "custom":
        custom, refusal = custom_target_or_refusal(state, body.get("custom_target_slug"), "headphone")
        if refusal:
            return refusal
        target_curve, label = custom["name"], custom["name"]
    elif target_name in targets.BUILT_IN:
        target_curve, label = target_name, TARGET_LABELS[target_name]
    else:
        return detail_answer(422, f"target must be one of {', '.join(targets.BUILT_IN)} or custom")
    blend = body.get("blend")
    if type(blend) not in (int, float) or not math.isfinite(blend) or not 0 <= blend <= 1:
        return detail_answer(422, "blend must be a number from 0 to 1")
    resolution = body.get("resolution")
    if resolution is not None and resolution not in NAME_RESOLUTIONS:
        return detail_answer(422, f"resolution must be one of {', '.join(NAME_RESOLUTIONS)}")
    given = body.get("profile_name")
    if given is not None and (not isinstance(given, str) or not given.strip()):
        return detail_answer(422, "profile_name must be non-empty text")
    display = headphones.display_name(entry)
    name = given.strip() if given else f"{display} · {label}"
    slug = profile_slug(name)
    existing = existing_profile(slug)
    if existing is not None and resolution is None:
        return name_conflict(name, existing)
    if existing is not None and resolution == "new_version":
        name, slug = free_version(name, slug)
    failed = write_or_refusal(slug, name, target_curve, display)
    if failed:
        return failed
    return json_answer({"profile_filename": f"{slug}.sonmerith", "profile_name": name})


PATTERN_ROUTES = {
    ("POST", "/api/v1/sessions/{id}/analyze"): analyze,
    ("PUT", "/api/v1/sessions/{id}/target"): put_target,
    ("POST", "/api/v1/sessions/{id}/correct"): correct,
    ("GET", "/api/v1/sessions/{id}/correct/progress"): correct_progress,
    ("POST", "/api/v1/headphones/{id}/generate"): generate_headphone,
}
