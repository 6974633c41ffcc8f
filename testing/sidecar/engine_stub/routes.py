"""The endpoints, one function per route.

A route takes the request (method, path, parsed query, body bytes, headers) and the server
state, and returns a Response. New endpoints join by adding a function and a line in ROUTES;
the server does the HTTP, CORS and logging around them.
"""

import json
import urllib.parse
from dataclasses import dataclass, field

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
    wav = sweep.float_wav(sweep.exponential_sweep(duration, start, end))
    return Response(200, wav, "audio/wav")


def presence(request, state):
    return json_answer(state.presence_copy())


def last_active(request, state):
    if request.headers.get("Content-Type", "").split(";")[0].strip() != "application/json":
        return error_answer(415, "Content-Type must be application/json")
    try:
        body = json.loads(request.body.decode("utf-8"))
    except (UnicodeDecodeError, json.JSONDecodeError):
        return error_answer(400, "body is not JSON")
    if not isinstance(body, dict):
        return error_answer(400, "body is not a JSON object")
    intensity = body.get("intensity")
    profile = body.get("profile")
    if type(intensity) is not int or not 1 <= intensity <= 10:
        return error_answer(400, "intensity must be an integer from 1 to 10")
    if not isinstance(profile, str) or not profile.endswith(".sonmerith") or len(profile) <= 10:
        return error_answer(400, "profile must be a file name {id}.sonmerith")
    state.set_last_active(profile, intensity)
    return json_answer({"ok": True})


def replace_presence(request, state):
    """Test control: the whole presence report the next GET /api/v1/presence answers."""
    try:
        body = json.loads(request.body.decode("utf-8"))
    except (UnicodeDecodeError, json.JSONDecodeError):
        return error_answer(400, "body is not JSON")
    if not isinstance(body, dict):
        return error_answer(400, "body is not a JSON object")
    state.replace_presence(body)
    return json_answer({"ok": True})


ROUTES = {
    ("GET", "/health"): health,
    ("GET", "/api/v1/capture/sweep"): capture_sweep,
    ("GET", "/api/v1/presence"): presence,
    ("POST", "/api/v1/presence/last-active"): last_active,
    ("PUT", "/test/presence"): replace_presence,
}


def dispatch(request, state):
    route = ROUTES.get((request.method, request.path))
    if route is not None:
        return route(request, state)
    if any(path == request.path for (_, path) in ROUTES):
        return error_answer(405, "method not allowed")
    return error_answer(404, "not found")


def parse_target(target):
    parts = urllib.parse.urlsplit(target)
    return parts.path, urllib.parse.parse_qs(parts.query, keep_blank_values=True)
