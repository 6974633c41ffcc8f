"""A test sidecar process for the endpoint suites: its own HOME (data directory and profiles
folder inside), the control interface on, a free loopback port, JSON and form helpers."""

import json
import os
import socket
import struct
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

HERE = os.path.dirname(os.path.realpath(__file__))
SIDECAR = os.path.join(HERE, "..", "sonmerith_engine.py")
# The test profile writer the sidecar runs for generated profiles: CTest names it; by hand the
# dev build of this tree is used, as by the sidecar itself.
PROFILE_WRITER = os.environ.get("SONMERITH_WRITE_PROFILE") or os.path.join(
    HERE, "..", "..", "..", "build", "dev", "testing", "ui-bridge", "sonmerith_write_profile")


def profile_writer_built():
    return os.path.isfile(PROFILE_WRITER) and os.access(PROFILE_WRITER, os.X_OK)


def read_profile_meta(path):
    """The plain metadata of a profile file."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:4] == b"SNMT", data[:4]
    _version, _reserved, length = struct.unpack_from("<HHI", data, 4)
    return json.loads(data[12:12 + length].decode("utf-8"))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def profile_bytes(meta):
    text = json.dumps(meta).encode("utf-8")
    return b"SNMT" + struct.pack("<HHI", 1, 0, len(text)) + text + b"\0" * 40


def multipart(fields, boundary="sonmerith-test-boundary"):
    """(body, content type) of a form; a field is (name, text) or (name, filename, bytes, type)."""
    chunks = []
    for field in fields:
        chunks.append(f"--{boundary}\r\n".encode())
        if len(field) == 2:
            chunks.append(f'Content-Disposition: form-data; name="{field[0]}"\r\n\r\n{field[1]}\r\n'.encode())
        else:
            name, filename, data, kind = field
            chunks.append(f'Content-Disposition: form-data; name="{name}"; filename="{filename}"\r\n'
                          f"Content-Type: {kind}\r\n\r\n".encode() + data + b"\r\n")
    chunks.append(f"--{boundary}--\r\n".encode())
    return b"".join(chunks), f"multipart/form-data; boundary={boundary}"


NO_BODY = object()


class Sidecar:
    """The test sidecar as a real process on a free loopback port, with a HOME of its own.

    `control` switches its control interface on; `origins` adds test origins to its CORS list;
    `profiles_dir` names the profiles folder through SONMERITH_PROFILES_DIR instead of leaving
    it in the data folder under HOME."""

    def __init__(self, modes="", extra_env=None, control=True, origins=None, profiles_dir=False):
        self.home = tempfile.TemporaryDirectory()
        self.data = os.path.join(self.home.name, "Library", "Application Support", "Sonmerith")
        self.profiles = os.path.join(self.home.name, "profiles") if profiles_dir else os.path.join(self.data, "profiles")
        os.makedirs(self.profiles)
        self.port = free_port()
        env = dict(os.environ, HOME=self.home.name, SONMERITH_ENGINE_PORT=str(self.port), SONMERITH_TEST_SIDECAR=modes)
        for name in ("SONMERITH_PROFILES_DIR", "SONMERITH_TEST_SIDECAR_CONTROL", "SONMERITH_TEST_SIDECAR_ORIGINS"):
            env.pop(name, None)
        if control:
            env["SONMERITH_TEST_SIDECAR_CONTROL"] = "1"
        if origins is not None:
            env["SONMERITH_TEST_SIDECAR_ORIGINS"] = origins
        if profiles_dir:
            env["SONMERITH_PROFILES_DIR"] = self.profiles
        env.update(extra_env or {})
        self.proc = subprocess.Popen([sys.executable, SIDECAR], env=env, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        for line in self.proc.stdout:
            if b"listening on" in line:
                break
        self.base = f"http://127.0.0.1:{self.port}"

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(10)
        self.proc.stdout.close()
        self.home.cleanup()

    def call(self, path, method="GET", body=None, headers=None, timeout=30):
        if isinstance(body, (dict, list)):
            body = json.dumps(body).encode()
            headers = dict(headers or {}, **{"Content-Type": "application/json"})
        req = urllib.request.Request(self.base + path, data=body, method=method, headers=headers or {})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as answer:
                return answer.status, answer.read()
        except urllib.error.HTTPError as error:
            return error.code, error.read()

    def json(self, path, method="GET", body=None, headers=None):
        status, data = self.call(path, method, body, headers)
        return status, json.loads(data) if data else None

    def control(self, path, body=NO_BODY):
        text = b"{}" if body is NO_BODY else json.dumps(body).encode()
        status, data = self.call("/test/ui/" + path, "POST", text, {"Content-Type": "application/json"})
        assert status == 200, (path, status, data)

    def requests_logged(self):
        return self.json("/test/ui/requests")[1]["requests"]

    def await_logged(self, matches, limit_s=60):
        """Waits until a logged page request `matches` (a page request is logged as it arrives,
        before a fault holds its answer) and answers it; the limit only ends a wait in vain."""
        deadline = time.monotonic() + limit_s
        while True:
            log = self.requests_logged()
            found = [request for request in log if matches(request)]
            if found:
                return found[0]
            if time.monotonic() > deadline:
                raise AssertionError(f"no such request was logged: {log}")
            time.sleep(0.02)

    def write_profile(self, slug, meta):
        path = os.path.join(self.profiles, f"{slug}.sonmerith")
        with open(path, "wb") as f:
            f.write(profile_bytes(meta))
        return path
