"""Target curves: the built-in references and the library of custom targets (a reference plus
up to eight tonal bands), with their synthesis, name conflicts, and the target file that
export writes and import reads.

The library lives in memory (a seed can fill it). A slug is made here from the target's name
(`slugify`), so it never holds a separator; slugs that reach the routes are single decoded
path parts (routes.decoded_part) and only ever used as keys."""

import datetime
import json
import math
import re
import unicodedata

from . import state as state_module
from .multipart import one_file_or_refusal
from .routes import Response, detail_answer, json_answer, request_json

BUILT_IN = ("flat", "gentle_tilt", "harman", "studio")
DOMAINS = ("room", "headphone")
NAME_MAX = 42
# zone -> (low Hz, high Hz, centre Hz, shape), as the editor draws them.
ZONES = {
    "sub": (20.0, 60.0, 35.0, "low_shelf"),
    "bass_punch": (60.0, 120.0, 85.0, "bell"),
    "warmth": (120.0, 250.0, 175.0, "bell"),
    "body": (250.0, 500.0, 355.0, "bell"),
    "vocals": (500.0, 2000.0, 1000.0, "bell"),
    "presence": (2000.0, 5000.0, 3160.0, "bell"),
    "air": (5000.0, 10000.0, 7070.0, "bell"),
    "sheen": (10000.0, 20000.0, 14140.0, "high_shelf"),
}
# The references are published on their own grid, which stops at 16 kHz: readers resample.
REFERENCE_POINTS = 120
REFERENCE_TOP_HZ = 16000.0
FILE_FORMAT = "sonmerith-target"


def slugify(name):
    """The slug of a target name. It never equals a built-in name (those answer the references)
    nor a word of the library's own addresses ("import")."""
    text = unicodedata.normalize("NFKD", name).encode("ascii", "ignore").decode("ascii").lower()
    slug = re.sub(r"[^a-z0-9]+", "-", text).strip("-")[:60].strip("-") or "target"
    return f"my-{slug}" if slug in BUILT_IN + ("custom", "import") else slug


def now_text():
    return datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0).isoformat().replace("+00:00", "Z")


# ---- reference curves ----------------------------------------------------------------------

def shelf(f, corner, gain, width_octaves=1.0):
    """A smooth step of `gain` dB below `corner` (negative width: above it)."""
    return gain * 0.5 * (1.0 - math.tanh(2.0 * math.log2(f / corner) / width_octaves))


def reference_db(name, domain, f):
    if name == "flat":
        return 0.0
    if domain == "headphone":
        ear_gain = 8.0 * math.exp(-(math.log2(f / 2900.0) / 0.9) ** 2)
        treble = -4.0 * max(0.0, math.log2(f / 6000.0)) / 1.7
        if name == "studio":
            return ear_gain + treble + shelf(f, 120.0, 2.5, 1.2)
        if name == "harman":
            return ear_gain + treble + shelf(f, 105.0, 5.0, 0.8)
        return ear_gain + treble + shelf(f, 200.0, 1.5, 2.0)  # gentle_tilt
    tilt = -0.8 * max(0.0, math.log2(f / 200.0)) / 6.6 * 4.0  # down about 4 dB from 200 Hz to 20 kHz
    if name == "harman":
        return shelf(f, 105.0, 6.0, 0.9) + tilt
    if name == "studio":
        return shelf(f, 120.0, 4.0, 0.6) + tilt
    return 1.5 - 3.5 * math.log10(f / 20.0) / 3.0  # gentle_tilt: +1.5 dB at 20 Hz to -2 dB at 20 kHz


def reference_grid():
    ratio = math.log(REFERENCE_TOP_HZ / 20.0)
    return [round(20.0 * math.exp(ratio * i / (REFERENCE_POINTS - 1)), 4) for i in range(REFERENCE_POINTS)]


def reference_at(name, domain, frequencies):
    return [round(reference_db(name, domain, f), 4) for f in frequencies]


def domain_query(request):
    texts = request.query.get("domain")
    if not texts:
        return None, None
    if len(texts) != 1 or texts[0] not in DOMAINS:
        return None, detail_answer(400, "domain must be room or headphone")
    return texts[0], None


def reference_data(request, state):
    name = request.params["name"]
    domain, refusal = domain_query(request)
    if refusal:
        return refusal
    if name not in BUILT_IN:
        return detail_answer(404, "unknown target")
    grid = reference_grid()
    return json_answer({"name": name, "domain": domain or "room", "frequencies": grid,
                        "magnitude_db": reference_at(name, domain or "room", grid)})


# ---- bands and synthesis -------------------------------------------------------------------

def band_db(band, f):
    low, high, centre, shape = ZONES[band["zone"]]
    gain, q = band["gain_db"], band["q"]
    if shape == "low_shelf":
        return 0.5 * (1.0 - math.tanh(4.0 * q * math.log2(f / high))) * gain
    if shape == "high_shelf":
        return 0.5 * (1.0 - math.tanh(4.0 * q * -math.log2(f / low))) * gain
    sigma = (1.0 / q) / (2.0 * math.sqrt(2.0 * math.log(2.0)))
    fc = band.get("fc_hz") or centre
    return gain * math.exp(-0.5 * (math.log2(f / fc) / sigma) ** 2)


def synthesize(target, frequencies):
    base = reference_at(target["base_reference"], target["domain"], frequencies)
    return [round(b + sum(band_db(band, f) for band in target["bands"]), 4) for b, f in zip(base, frequencies)]


def number(value):
    return type(value) in (int, float) and math.isfinite(value)


def checked_bands(bands):
    if not isinstance(bands, list) or len(bands) > 8:
        return None, "bands must be a list of at most 8 bands"
    checked, zones = [], set()
    for number_of, band in enumerate(bands, start=1):
        if not isinstance(band, dict) or band.get("zone") not in ZONES or band["zone"] in zones:
            return None, f"band {number_of} needs a zone of its own ({', '.join(ZONES)})"
        gain, q, fc = band.get("gain_db"), band.get("q"), band.get("fc_hz")
        if not number(gain) or not -6.0 <= gain <= 6.0:
            return None, f"band {number_of}: gain_db must be a number from -6 to 6"
        if not number(q) or not 0.5 <= q <= 1.0:
            return None, f"band {number_of}: q must be a number from 0.5 to 1"
        if fc is not None and (not number(fc) or not 20.0 <= fc <= 20000.0):
            return None, f"band {number_of}: fc_hz must be null or a frequency from 20 to 20000 Hz"
        zones.add(band["zone"])
        checked.append({"zone": band["zone"], "gain_db": gain, "q": q, "fc_hz": fc})
    return checked, None


def checked_body(body):
    """(name, base_reference, domain, bands) of a target body, or a refusal text."""
    if body is None:
        return None, "body is not a JSON object"
    name = body.get("name")
    if not isinstance(name, str) or not name.strip() or len(name.strip()) > NAME_MAX:
        return None, f"name must be text of 1 to {NAME_MAX} characters"
    if body.get("base_reference") not in BUILT_IN:
        return None, f"base_reference must be one of {', '.join(BUILT_IN)}"
    if body.get("domain") not in DOMAINS:
        return None, "domain must be room or headphone"
    bands, problem = checked_bands(body.get("bands"))
    if problem:
        return None, problem
    return (name.strip(), body["base_reference"], body["domain"], bands), None


# ---- the library ---------------------------------------------------------------------------

def signature_of(value):
    if not isinstance(value, dict) or not isinstance(value.get("author"), str):
        return None
    return {"author": value["author"], "author_location": value.get("author_location"),
            "author_quote": value.get("author_quote")}


def stored(slug, name, base, domain, bands, signature=None, created_at=None):
    stamp = now_text()
    return {"slug": slug, "name": name, "base_reference": base, "domain": domain, "bands": bands,
            "created_at": created_at or stamp, "modified_at": stamp, "signature": signature}


def install_seeded(state, targets):
    """Seed installer: the seeded list replaces the library (each entry needs a slug and name)."""
    library = {}
    for entry in targets:
        if not isinstance(entry, dict) or not isinstance(entry.get("slug"), str) or not isinstance(entry.get("name"), str):
            continue
        target = stored(entry["slug"], entry["name"], entry.get("base_reference", "harman"),
                        entry.get("domain", "room"), entry.get("bands", []), signature_of(entry.get("signature")),
                        entry.get("created_at"))
        if "modified_at" in entry:
            target["modified_at"] = entry["modified_at"]
        library[target["slug"]] = target
    with state.lock:
        state.custom_targets = library


state_module.SEED_INSTALLERS["custom_targets"] = install_seeded


def find(state, slug):
    with state.lock:
        target = state.custom_targets.get(slug)
        return json.loads(json.dumps(target)) if target else None


def entry_of(target):
    signature = target["signature"]
    return {"slug": target["slug"], "name": target["name"], "domain": target["domain"],
            "base_reference": target["base_reference"], "has_signature": signature is not None,
            "signature": {"author": signature["author"], "author_location": signature["author_location"]}
            if signature else None,
            "created_at": target["created_at"], "modified_at": target["modified_at"]}


def list_targets(request, state):
    domain, refusal = domain_query(request)
    if refusal:
        return refusal
    with state.lock:
        targets = list(state.custom_targets.values())
    # A bare list: the pages read the list itself.
    return json_answer([entry_of(t) for t in targets if domain is None or t["domain"] == domain])


def same_name(state, name, slug):
    with state.lock:
        for target in state.custom_targets.values():
            if target["slug"] == slug or target["name"].casefold() == name.casefold():
                return dict(target)
    return None


def free_version(state, name):
    """"{name} (2)", "(3)"…: the first whose name and slug are both free."""
    for n in range(2, 1000):
        suffix = f" ({n})"
        candidate = name[:NAME_MAX - len(suffix)] + suffix
        if same_name(state, candidate, slugify(candidate)) is None:
            return candidate
    raise RuntimeError("no free version name")


def create_target(request, state):
    resolution = (request.query.get("resolution") or [None])[0]
    if resolution not in (None, "new_version", "replace"):
        return detail_answer(400, "resolution must be new_version or replace")
    fields, problem = checked_body(request_json(request))
    if problem:
        return detail_answer(422, problem)
    name, base, domain, bands = fields
    existing = same_name(state, name, slugify(name))
    replaceable = existing is not None and existing["signature"] is None
    if existing is not None and (resolution is None or (resolution == "replace" and not replaceable)):
        return json_answer({"detail": {
            "code": "target_name_conflict", "message": f"A target named “{existing['name']}” already exists.",
            "existing": {"domain": existing["domain"], "name": existing["name"]},
            "resolutions": ["new_version", "replace"] if replaceable else ["new_version"]}}, 409)
    if existing is not None and resolution == "new_version":
        name = free_version(state, name)
    slug = existing["slug"] if existing is not None and resolution == "replace" else slugify(name)
    with state.lock:
        state.custom_targets.pop(slug, None)
        state.custom_targets[slug] = stored(slug, name, base, domain, bands)
    return json_answer({"slug": slug, "name": name, "domain": domain})


def read_target(request, state):
    target = find(state, request.params["slug"])
    if target is None:
        return detail_answer(404, "custom target not found")
    return json_answer(target)


def update_target(request, state):
    slug = request.params["slug"]
    target = find(state, slug)
    if target is None:
        return detail_answer(404, "custom target not found")
    if target["signature"] is not None:
        return detail_answer(403, "a signature target cannot be changed — save your edit under a new name")
    fields, problem = checked_body(request_json(request))
    if problem:
        return detail_answer(422, problem)
    name, base, domain, bands = fields
    with state.lock:
        state.custom_targets[slug] = stored(slug, name, base, domain, bands, None, target["created_at"])
    return json_answer({"slug": slug, "name": name})


def synthesize_target(request, state):
    target = find(state, request.params["slug"])
    if target is None:
        return detail_answer(404, "custom target not found")
    body = request_json(request)
    frequencies = body.get("frequencies") if body else None
    if (not isinstance(frequencies, list) or not 1 <= len(frequencies) <= 4096
            or not all(number(f) and f > 0 for f in frequencies)):
        return detail_answer(422, "frequencies must be a list of 1 to 4096 positive numbers")
    return json_answer({"frequencies": frequencies, "magnitude_db": synthesize(target, frequencies)})


# ---- the target file -----------------------------------------------------------------------

def file_bytes(target):
    document = {"format": FILE_FORMAT, "version": 1, "name": target["name"],
                "base_reference": target["base_reference"], "domain": target["domain"], "bands": target["bands"],
                "created_at": target["created_at"], "modified_at": target["modified_at"],
                "signature": target["signature"]}
    return (json.dumps(document, ensure_ascii=False, indent=2) + "\n").encode("utf-8")


def export_target(request, state):
    target = find(state, request.params["slug"])
    if target is None:
        return detail_answer(404, "custom target not found")
    return Response(200, file_bytes(target), "application/json",
                    {"Content-Disposition": f'attachment; filename="{target["slug"]}.sonmerith-target"'})


def parse_file(data):
    """(name, base, domain, bands, signature) of a target file, or a refusal text."""
    try:
        document = json.loads(data.decode("utf-8"))
    except (UnicodeDecodeError, json.JSONDecodeError):
        return None, "the file is not a target file (not JSON text)"
    if not isinstance(document, dict) or document.get("format", FILE_FORMAT) != FILE_FORMAT:
        return None, "the file is not a target file"
    fields, problem = checked_body(document)
    if problem:
        return None, f"the target file is damaged: {problem}"
    return fields + (signature_of(document.get("signature")),), None


def public_signature(signature):
    return {"author": signature["author"], "author_location": signature["author_location"]} if signature else None


def free_copy_name(state, name):
    for n in range(1, 1000):
        suffix = " (copy)" if n == 1 else f" (copy {n})"
        candidate = name[:NAME_MAX - len(suffix)] + suffix
        if same_name(state, candidate, slugify(candidate)) is None:
            return candidate
    raise RuntimeError("no free copy name")


def import_target(request, state):
    overwrite = request.query.get("overwrite") == ["true"]
    as_copy = request.query.get("as_copy") == ["true"]
    upload, refusal = one_file_or_refusal(request)
    if refusal:
        return refusal
    if not upload.filename.lower().endswith((".sonmerith-target", ".json")):
        return detail_answer(422, "Only .sonmerith-target and .json files can be imported")
    parsed, problem = parse_file(upload.data)
    if problem:
        return detail_answer(422, problem)
    name, base, domain, bands, signature = parsed
    slug = slugify(name)
    existing = same_name(state, name, slug)
    if existing is not None and as_copy:
        name = free_copy_name(state, name)
        slug = slugify(name)
    elif existing is not None:
        signed_differently = (existing["signature"] is not None
                              and public_signature(existing["signature"]) != public_signature(signature))
        # A signed target is trusted as it is: only the same signature may replace it.
        can_overwrite = not signed_differently
        if not overwrite or not can_overwrite:
            code = "signature_mismatch" if signed_differently else "exists"
            return json_answer({"detail": {
                "code": code, "message": f"A target named “{existing['slug']}” already exists.",
                "can_overwrite": can_overwrite, "slug": existing["slug"],
                "existing_signature": public_signature(existing["signature"]),
                "incoming_signature": public_signature(signature),
                "suggested_copy_name": free_copy_name(state, name)}}, 409)
        slug = existing["slug"]
    with state.lock:
        state.custom_targets.pop(slug, None)
        state.custom_targets[slug] = stored(slug, name, base, domain, bands, signature)
    return json_answer({"slug": slug, "name": name, "domain": domain})


# Custom slugs first: "/api/v1/targets/custom/data" is the custom target "data", not the
# reference data of a target called "custom".
PATTERN_ROUTES = {
    ("GET", "/api/v1/targets/custom/{slug}"): read_target,
    ("PUT", "/api/v1/targets/custom/{slug}"): update_target,
    ("POST", "/api/v1/targets/custom/{slug}/synthesize"): synthesize_target,
    ("GET", "/api/v1/targets/custom/{slug}/export"): export_target,
    ("GET", "/api/v1/targets/{name}/data"): reference_data,
}
ROUTES = {
    ("GET", "/api/v1/targets/custom"): list_targets,
    ("POST", "/api/v1/targets/custom"): create_target,
    ("POST", "/api/v1/targets/custom/import"): import_target,
}
