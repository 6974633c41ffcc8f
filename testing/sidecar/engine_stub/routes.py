"""The endpoints, one function per route.

A route takes the request (method, path, parsed query, body bytes, headers) and the server
state, and returns a Response. New endpoints join by adding a function and a line in ROUTES;
the server does the HTTP, CORS and logging around them.
"""

import json
import urllib.parse
from dataclasses import dataclass, field

from . import modes
from . import sweep

VERSION = "test-sidecar-1.0"
WRONG_NONCE = "0" * 32


@dataclass
class Request:
    method: str
    path: str
    query: dict
    body: bytes
    headers: object
    params: dict = field(default_factory=dict)  # the decoded {name} parts of a pattern route


@dataclass
class Response:
    status: int
    body: bytes = b""
    content_type: str = "application/json"
    headers: dict = field(default_factory=dict)


def json_answer(value, status=200):
    return Response(status, json.dumps(value, separators=(",", ":")).encode("utf-8"))


def error_answer(status, message):
    return json_answer({"error": message}, status)


def detail_answer(status, message):
    """The refusal the pages read: their client takes the message from `detail`."""
    return json_answer({"detail": message}, status)


def request_json(request):
    """The body as a JSON object, or None when it is not one."""
    try:
        value = json.loads(request.body.decode("utf-8"))
    except (UnicodeDecodeError, json.JSONDecodeError):
        return None
    return value if isinstance(value, dict) else None


def health(request, state):
    if "never-healthy" in state.modes:
        return error_answer(503, "starting")
    nonce = WRONG_NONCE if "wrong-nonce" in state.modes else state.nonce
    return json_answer({"nonce": nonce, "version": VERSION})


def capture_sweep(request, state):
    try:
        duration, start, end = sweep.parse_query(request.query)
    except sweep.BadSweepQuery as bad:
        return error_answer(400, str(bad))
    if "brief-sweeps" in state.modes and duration > modes.BRIEF_SWEEP_FROM_S:
        duration = modes.brief_sweep_seconds()
    return Response(200, sweep.sweep_wav(duration, start, end), "audio/wav")


ROUTES = {
    ("GET", "/health"): health,
    ("GET", "/api/v1/capture/sweep"): capture_sweep,
}

# Routes with {name} parts, e.g. "/api/v1/profiles/{slug}/response"; each area module adds its
# own through `add_pattern_routes`.
PATTERN_ROUTES = []


def add_pattern_routes(table):
    for (method, template), route in table.items():
        PATTERN_ROUTES.append((method, template.split("/"), route))


class UnsafePathPart(ValueError):
    pass


def decoded_part(raw):
    """One path segment, percent-decoded exactly once. A part that could leave the folder it
    names a file in ("/" or "\\" once decoded, ".", "..", empty, a NUL) is refused here, so
    no route ever sees it."""
    try:
        text = urllib.parse.unquote(raw, errors="strict")
    except UnicodeDecodeError:
        raise UnsafePathPart(raw) from None
    if text in ("", ".", "..") or any(c in text for c in "/\\\0"):
        raise UnsafePathPart(raw)
    return text


def match_template(template_parts, path):
    parts = path.split("/")
    if len(parts) != len(template_parts):
        return None
    params = {}
    for want, got in zip(template_parts, parts):
        if want.startswith("{") and want.endswith("}"):
            params[want[1:-1]] = got
        elif want != got:
            return None
    return params


def dispatch(request, state):
    route = ROUTES.get((request.method, request.path))
    if route is not None:
        return route(request, state)
    if any(path == request.path for (_, path) in ROUTES):
        return error_answer(405, "method not allowed")
    other_method = False
    for method, template_parts, pattern_route in PATTERN_ROUTES:
        raw = match_template(template_parts, request.path)
        if raw is None:
            continue
        if method != request.method:
            other_method = True
            continue
        try:
            request.params = {name: decoded_part(value) for name, value in raw.items()}
        except UnsafePathPart:
            return detail_answer(404, "not found")
        return pattern_route(request, state)
    if other_method:
        return error_answer(405, "method not allowed")
    return error_answer(404, "not found")


def parse_target(target):
    parts = urllib.parse.urlsplit(target)
    return parts.path, urllib.parse.parse_qs(parts.query, keep_blank_values=True)
