"""The endpoints the web pages read, and a control interface for the browser suites.

Profiles are the real files in the profiles directory (SONMERITH_PROFILES_DIR, else
$HOME/Library/Application Support/Sonmerith/profiles): their plain header and metadata are
read here; a file that does not parse is listed with its parse_error.

The control interface exists only when SONMERITH_TEST_SIDECAR_CONTROL is "1":
    POST /test/ui/reset                 faults, held answers, request log, "all down" and the
                                        seeds cleared
    POST /test/ui/fault {route fault}   the next answers of one route misbehave (below)
    POST /test/ui/release {"hold":name} lets the answers held under that name go
    POST /test/ui/all-down {"down":b}   every /api/ route drops its connection
    POST /test/ui/seed {name: value}    scripts what routes answer (state.default_seeds)
    POST /test/ui/catalog {seed}|null   writes or removes the refreshed headphone catalog
    GET  /test/ui/requests              the request log: method, path, query, origin, body,
                                        and the form fields of a multipart body
A route fault: {"method","path" (as sent or percent-decoded; a part "*" matches any one part),
optionally "query" (name ->
text: only requests with those query values), then any of "status", "detail" (any JSON
value), "body" (raw text, not JSON), "content_type", "no_content" (204), "empty" (200 with
Content-Length 0), "delay_ms", "hold" (a name: the answer waits until released, at most 60 s),
"drop" (the connection closes without an answer), "status_text" (the reason phrase, "" for
none), "times" (how many answers; every one when absent)}. A fault with only a delay or a hold
holds back the route's own answer.
"""

import json
import os
import re
import struct
import threading
import time
import urllib.parse

from . import catalog
from . import data_dir
from . import multipart
from . import routes

HOLD_LIMIT_S = 60.0
LOGGED_FORM_BODY_LIMIT = 65536

LOOPBACK_ORIGIN = re.compile(r"^http://127\.0\.0\.1:[0-9]{1,5}$")


def is_loopback_origin(origin):
    return bool(LOOPBACK_ORIGIN.match(origin))


def control_enabled():
    return os.environ.get("SONMERITH_TEST_SIDECAR_CONTROL") == "1"


class Frame:
    def __init__(self):
        self.lock = threading.Lock()
        self.faults = []
        self.log = []
        self.all_down = False
        self.holds = {}  # name -> threading.Event, set once released

    def reset(self):
        with self.lock:
            self.faults = []
            self.log = []
            self.all_down = False
            holds, self.holds = self.holds, {}
        for event in holds.values():  # nothing stays parked behind a reset
            event.set()

    def hold_event(self, name):
        with self.lock:
            return self.holds.setdefault(str(name), threading.Event())

    def release(self, name):
        self.hold_event(name).set()

    def record(self, request):
        entry = {
            "method": request.method,
            "path": request.path,
            "query": {k: v for k, v in request.query.items()},
            "origin": request.headers.get("Origin"),
            "content_type": request.headers.get("Content-Type"),
            "body": request.body.decode("utf-8", "replace"),
        }
        form = form_fields(request)
        if form is not None:
            entry["form"] = form
            # A position upload carries megabytes of samples; its fields say what a test needs.
            if len(request.body) > LOGGED_FORM_BODY_LIMIT:
                entry["body"] = f"(multipart body of {len(request.body)} bytes)"
        with self.lock:
            self.log.append(entry)

    def take_fault(self, method, path, query=None):
        paths = {path, urllib.parse.unquote(path)}
        query = query or {}
        with self.lock:
            if self.all_down and path.startswith("/api/"):
                return {"drop": True}
            for fault in self.faults:
                wanted = fault.get("query") or {}
                if (fault.get("method", "GET") == method and path_matches(fault.get("path"), paths)
                        and all(query.get(k, [None])[0] == str(v) for k, v in wanted.items())):
                    if "times" in fault:
                        fault["times"] -= 1
                        if fault["times"] <= 0:
                            self.faults.remove(fault)
                    return fault
        return None


FRAME = Frame()


def path_matches(pattern, paths):
    """A fault's path against the request's (as sent and decoded): equal, or equal part by part
    where the fault has "*" (any one part, e.g. a session id the server made up)."""
    if not isinstance(pattern, str):
        return False
    if pattern in paths:
        return True
    if "*" not in pattern:
        return False
    wanted = pattern.split("/")
    return any(len(parts) == len(wanted) and all(w in ("*", p) for w, p in zip(wanted, parts))
               for parts in (p.split("/") for p in paths))


def form_fields(request):
    """The log's view of a multipart body: names, values, and file names with their sizes."""
    fields = multipart.form_fields(request)
    if fields is None:
        return None
    logged = []
    for field in fields:
        entry = {"name": field.name}
        if field.filename is not None:
            entry["filename"] = field.filename
            entry["size"] = len(field.data)
        else:
            entry["value"] = field.data.decode("utf-8", "replace")
        logged.append(entry)
    return logged


def fault_answer(fault):
    """The answer a fault stands for, or None when the route should answer normally."""
    answer = plain_fault_answer(fault)
    if answer is not None and "status_text" in fault:
        answer.headers["X-Status-Text"] = str(fault["status_text"])
    return answer


def plain_fault_answer(fault):
    if fault.get("delay_ms"):
        time.sleep(float(fault["delay_ms"]) / 1000.0)
    if fault.get("hold") is not None:
        FRAME.hold_event(fault["hold"]).wait(HOLD_LIMIT_S)
    if fault.get("drop"):
        return routes.Response(0, headers={"X-Drop-Connection": "1"})
    if fault.get("no_content"):
        return routes.Response(204, b"", "application/json")
    if fault.get("empty"):
        return routes.Response(200, b"", "application/json")
    if "body" in fault:
        return routes.Response(int(fault.get("status", 500)), str(fault["body"]).encode("utf-8"),
                               fault.get("content_type", "text/plain"))
    if "status" in fault or "detail" in fault:
        body = {"detail": fault["detail"]} if "detail" in fault else {}
        return routes.json_answer(body, int(fault.get("status", 500)))
    return None


# ---- profiles ------------------------------------------------------------------------------

def profiles_dir():
    return data_dir.profiles_dir()


def read_profile(path):
    data = path.read_bytes()
    if len(data) < 12 or data[:4] != b"SNMT":
        raise ValueError("not a Sonmerith profile (bad magic)")
    version, _reserved, length = struct.unpack_from("<HHI", data, 4)
    if version != 1:
        raise ValueError(f"unsupported profile version {version}")
    if 12 + length > len(data):
        raise ValueError("metadata runs past the end of the file")
    meta = json.loads(data[12:12 + length].decode("utf-8"))
    if not isinstance(meta, dict):
        raise ValueError("metadata is not a JSON object")
    return meta


def profile_entry(path):
    """One entry with every key the pages read: the file's own keys always, the metadata's
    when the file parses, else parse_error."""
    stat = path.stat()
    entry = {
        "slug": path.name[: -len(".sonmerith")],
        "filename": path.name,
        "size_bytes": stat.st_size,
        "file_path": str(path),
        "modified_at": int(stat.st_mtime),
    }
    try:
        meta = read_profile(path)
    except (OSError, ValueError, UnicodeDecodeError) as failure:
        entry["parse_error"] = str(failure)
        return entry
    for key in ("room_name", "target_curve", "custom_target_slug", "deployment_profile", "session_id",
                "headphone_id", "headphone_name", "sample_rate", "num_levels"):
        if key in meta:
            entry[key] = meta[key]
    entry["levels"] = [lv.get("level") for lv in meta.get("levels") or [] if isinstance(lv, dict)]
    return entry


def list_profiles(request, state):
    folder = profiles_dir()
    files = sorted(folder.glob("*.sonmerith")) if folder.is_dir() else []
    entries = [profile_entry(p) for p in files]
    return routes.json_answer({"profiles": entries, "profile_count": len(entries)})


# ---- control -------------------------------------------------------------------------------

def body_json(request):
    try:
        value = json.loads(request.body.decode("utf-8") or "{}")
    except (UnicodeDecodeError, json.JSONDecodeError):
        return None
    return value if isinstance(value, dict) else None


def control_reset(request, state):
    FRAME.reset()
    state.reset_seeds()
    return routes.json_answer({"ok": True})


def control_release(request, state):
    body = body_json(request)
    if body is None or body.get("hold") is None:
        return routes.error_answer(400, "a release names its hold")
    FRAME.release(body["hold"])
    return routes.json_answer({"ok": True})


def control_seed(request, state):
    body = body_json(request)
    if body is None:
        return routes.error_answer(400, "a seed is a JSON object of names and values")
    refused = state.seed(body)
    if refused:
        return routes.error_answer(400, f"unknown seeds or values of the wrong kind: {', '.join(sorted(refused))}")
    return routes.json_answer({"ok": True})


def control_fault(request, state):
    fault = body_json(request)
    if fault is None or not isinstance(fault.get("path"), str):
        return routes.error_answer(400, "a fault needs at least a path")
    with FRAME.lock:
        FRAME.faults.append(fault)
    return routes.json_answer({"ok": True})


def control_all_down(request, state):
    body = body_json(request) or {}
    with FRAME.lock:
        FRAME.all_down = bool(body.get("down", True))
    return routes.json_answer({"ok": True})


def control_requests(request, state):
    with FRAME.lock:
        return routes.json_answer({"requests": list(FRAME.log)})


ROUTES = {("GET", "/api/v1/profiles"): list_profiles}
CONTROL_ROUTES = {
    ("POST", "/test/ui/reset"): control_reset,
    ("POST", "/test/ui/fault"): control_fault,
    ("POST", "/test/ui/release"): control_release,
    ("POST", "/test/ui/seed"): control_seed,
    ("POST", "/test/ui/catalog"): catalog.control_seed_catalog,
    ("POST", "/test/ui/all-down"): control_all_down,
    ("GET", "/test/ui/requests"): control_requests,
}


def install(route_table):
    """Adds the page endpoints, and the control interface when it is switched on."""
    route_table.update(ROUTES)
    if control_enabled():
        route_table.update(CONTROL_ROUTES)


def before_route(request):
    """Logs a page request and answers its fault, if one is set (None: answer normally)."""
    if request.path.startswith("/test/"):
        return None
    FRAME.record(request)
    fault = FRAME.take_fault(request.method, request.path, request.query)
    return fault_answer(fault) if fault else None
