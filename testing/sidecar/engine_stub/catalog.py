"""The headphone catalog in use: the built-in copy, or the refreshed copy that the program's
refresh leaves in the data directory's "catalog" folder ("opra_snapshot.jsonl", one JSON object
per line, beside "client_meta.json" {"version", "sha256"}). A refreshed copy is used only when
its digest matches its record and every line is an entry; otherwise the reason is reported."""

import hashlib
import json

from . import data_dir
from .routes import detail_answer, json_answer

SNAPSHOT = "opra_snapshot.jsonl"
META = "client_meta.json"
BUILT_IN = {"version": "2026.01.0", "entry_count": 812}


def bundled(state):
    seeded = state.seed_value("bundled_catalog")
    return dict(BUILT_IN, **seeded) if isinstance(seeded, dict) else dict(BUILT_IN)


def read_runtime_copy():
    """(present, version, entry_count, rejection)."""
    folder = data_dir.catalog_dir()
    snapshot = folder / SNAPSHOT
    if not snapshot.is_file():
        return False, None, 0, None
    try:
        data = snapshot.read_bytes()
    except OSError as failure:
        return True, None, 0, f"the snapshot cannot be read ({failure.strerror})"
    try:
        meta = json.loads((folder / META).read_text(encoding="utf-8"))
    except (OSError, UnicodeDecodeError, json.JSONDecodeError):
        return True, None, 0, f"{META} is missing or unreadable"
    if not isinstance(meta, dict) or not isinstance(meta.get("version"), str) or not isinstance(meta.get("sha256"), str):
        return True, None, 0, f"{META} lacks its version or digest"
    if hashlib.sha256(data).hexdigest() != meta["sha256"].lower():
        return True, meta["version"], 0, "the snapshot does not match its recorded digest"
    count = 0
    for number, line in enumerate(data.decode("utf-8", "replace").splitlines(), start=1):
        if not line.strip():
            continue
        try:
            entry = json.loads(line)
        except json.JSONDecodeError:
            entry = None
        if not isinstance(entry, dict):
            return True, meta["version"], 0, f"line {number} of the snapshot is not a catalog entry"
        count += 1
    if count == 0:
        return True, meta["version"], 0, "the snapshot has no entries"
    return True, meta["version"], count, None


def status(request, state):
    built_in = bundled(state)
    present, version, count, rejection = read_runtime_copy()
    answer = {"active_source": "bundled", "active_version": built_in["version"],
              "bundled_version": built_in["version"], "entry_count": built_in["entry_count"],
              "runtime_present": present, "runtime_rejection": rejection}
    if present and rejection is None:
        answer.update(active_source="refreshed", active_version=version, entry_count=count)
    return json_answer(answer)


def snapshot_files(seed):
    """The two files of a seeded snapshot {"version", "entries": count or list of objects,
    optional "sha256" (a wrong one makes the copy refused)}."""
    entries = seed.get("entries", 1)
    if isinstance(entries, int):
        entries = [{"id": f"model-{n}", "name": f"Model {n}"} for n in range(entries)]
    data = "".join(json.dumps(e, separators=(",", ":")) + "\n" for e in entries).encode("utf-8")
    meta = {"version": str(seed.get("version", "seeded")), "sha256": seed.get("sha256", hashlib.sha256(data).hexdigest())}
    return data, json.dumps(meta, indent=2).encode("utf-8")


def seed_catalog(seed):
    """Test control: writes (or with null removes) the refreshed copy."""
    folder = data_dir.catalog_dir()
    if seed is None:
        for name in (SNAPSHOT, META):
            try:
                (folder / name).unlink()
            except FileNotFoundError:
                pass
        return
    data, meta = snapshot_files(seed)
    data_dir.write_atomic(folder, SNAPSHOT, data)
    data_dir.write_atomic(folder, META, meta)


def control_seed_catalog(request, state):
    try:
        body = json.loads(request.body.decode("utf-8") or "null")
    except (UnicodeDecodeError, json.JSONDecodeError):
        return detail_answer(400, "body is not JSON")
    if body is not None and not isinstance(body, dict):
        return detail_answer(400, "a catalog seed is an object or null")
    try:
        seed_catalog(body)
    except OSError as failure:
        return detail_answer(500, f"could not write the catalog: {failure.strerror}")
    return json_answer({"ok": True})


ROUTES = {("GET", "/api/v1/headphones/catalog/status"): status}
