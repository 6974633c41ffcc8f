"""HTTP on 127.0.0.1, CORS for the program's own pages only, and the process's life: start
lines, exit on end of standard input, on the owner's death and on SIGTERM."""

import http.server
import os
import select
import socket
import signal
import sys
import threading

from . import audition
from . import capture_session
from . import catalog
from . import generate
from . import headphones
from . import import_session
from . import library
from . import mic_library
from . import modes as modes_module
from . import presence
from . import routes
from . import sessions
from . import targets
from . import ui_frame
from .state import State

for area in (presence, mic_library, catalog, capture_session, sessions, import_session, targets, headphones):
    routes.ROUTES.update(area.ROUTES)
for area in (library, capture_session, sessions, import_session, generate, targets, headphones, audition):
    routes.add_pattern_routes(area.PATTERN_ROUTES)
ui_frame.install(routes.ROUTES)

# The program's pages are served from its own scheme; only they may read the answers.
# A browser test can add its origin through SONMERITH_TEST_SIDECAR_ORIGINS (comma-separated);
# only loopback origins (http://127.0.0.1:{port}) are taken.
APP_ORIGINS = ("sonmerith://localhost",)


def allowed_origins():
    extra = os.environ.get("SONMERITH_TEST_SIDECAR_ORIGINS", "")
    return set(APP_ORIGINS) | {o.strip() for o in extra.split(",") if ui_frame.is_loopback_origin(o.strip())}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "sonmerith-engine-test"

    def log_message(self, format, *args):  # noqa: A002 - the base class's name
        pass  # the request log file is the record; the console carries only the start lines

    def do_GET(self):
        self.answer()

    def do_POST(self):
        self.answer()

    def do_PUT(self):
        self.answer()

    def do_DELETE(self):
        self.answer()

    def do_OPTIONS(self):
        self.server.log_request_line(f"OPTIONS {self.path}")
        self.send_response(204)
        if self.cors_headers():
            self.send_header("Access-Control-Allow-Methods", "GET, POST, PUT, DELETE, OPTIONS")
            self.send_header("Access-Control-Allow-Headers", "Content-Type")
            self.send_header("Access-Control-Max-Age", "600")
        self.send_header("Content-Length", "0")
        self.end_headers()

    def cors_headers(self):
        origin = self.headers.get("Origin")
        self.send_header("Vary", "Origin")
        if origin and origin in self.server.origins:
            self.send_header("Access-Control-Allow-Origin", origin)
            return True
        return False

    def answer(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length > 0 else b""
        self.server.log_request_line(f"{self.command} {self.path}")
        path, query = routes.parse_target(self.path)
        request = routes.Request(self.command, path, query, body, self.headers)
        try:
            response = ui_frame.before_route(request) or routes.dispatch(request, self.server.state)
        except Exception as fault:  # a route's fault is an answer, never a dead connection
            response = routes.error_answer(500, f"{type(fault).__name__}: {fault}")
        if response.headers.get("X-Drop-Connection"):
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
            return
        self.send_response(response.status, response.headers.pop("X-Status-Text", None))
        self.cors_headers()
        self.send_header("Content-Type", response.content_type)
        self.send_header("Content-Length", str(len(response.body)))
        for name, value in response.headers.items():
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(response.body)


PEER_GONE = (BrokenPipeError, ConnectionResetError, ConnectionAbortedError)


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, port, state, request_log):
        super().__init__(("127.0.0.1", port), Handler)
        self.state = state
        self.origins = allowed_origins()
        self.request_log = request_log
        self.log_lock = threading.Lock()

    def handle_error(self, request, client_address):
        # A page that reloads or a program that quits closes its connections mid-answer; that
        # is a peer going away, not a fault of this server, and a traceback would read as a crash.
        if isinstance(sys.exc_info()[1], PEER_GONE):
            return
        super().handle_error(request, client_address)

    def log_request_line(self, line):
        if not self.request_log:
            return
        with self.log_lock:
            try:
                with open(self.request_log, "a", encoding="utf-8") as f:
                    f.write(line + "\n")
            except OSError:
                pass


def say(stream, text):
    stream.write(text + "\n")
    stream.flush()


def leave(code):
    sys.stdout.flush()
    sys.stderr.flush()
    os._exit(code)


def exit_when_stdin_closes():
    try:
        while os.read(0, 4096):
            pass
    except OSError:
        pass
    leave(0)


def exit_when_owner_is_gone(pid):
    # A pidfd names the process itself, so a reused process id can never keep us alive.
    try:
        fd = os.pidfd_open(pid)
    except (OSError, AttributeError):
        leave(0)  # already gone (or no such process to begin with)
    select.select([fd], [], [])
    leave(0)


def watch_owner():
    threading.Thread(target=exit_when_stdin_closes, daemon=True).start()
    text = os.environ.get("SONMERITH_APP_PID", "")
    if text.isdigit() and int(text) > 0:
        threading.Thread(target=exit_when_owner_is_gone, args=(int(text),), daemon=True).start()


def main():
    port_text = os.environ.get("SONMERITH_ENGINE_PORT", "8002")
    if not port_text.isdigit() or not 0 <= int(port_text) < 65536:  # 0: any free port
        say(sys.stderr, f"sonmerith-engine: bad SONMERITH_ENGINE_PORT {port_text!r}")
        return 2
    port = int(port_text)
    nonce = os.environ.get("SONMERITH_ENGINE_NONCE", "")
    modes, unknown = modes_module.modes_for_port(port)
    for name in unknown:
        say(sys.stderr, f"sonmerith-engine: unknown SONMERITH_TEST_SIDECAR mode {name!r} ignored")

    say(sys.stdout, f"sonmerith-engine (test sidecar) starting on http://127.0.0.1:{port}")
    say(sys.stderr, f"sonmerith-engine pid {os.getpid()} modes: {','.join(sorted(modes)) or 'none'}")
    watch_owner()

    if "chatty" in modes:
        sys.stdout.buffer.write(b"chatty: bytes \xff\xfe that are not UTF-8\n")
        sys.stdout.buffer.flush()
        sys.stderr.buffer.write(b"chatty: a line without its line feed")
        sys.stderr.buffer.flush()
    if "exit" in modes:
        leave(3)
    # The program starts this server in a process group of its own, so a terminal's Ctrl-C
    # never reaches it: the program stops it (with SIGTERM) once it has handed the default
    # output back.
    if "ignore-term" in modes:
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
    else:
        signal.signal(signal.SIGTERM, lambda *_: leave(0))
    if "slow" in modes:
        modes_module.wait_for_slow_start()

    try:
        server = Server(port, State(nonce, port, modes), os.environ.get("SONMERITH_TEST_SIDECAR_LOG"))
    except OSError as failure:
        say(sys.stderr, f"sonmerith-engine: cannot listen on 127.0.0.1:{port}: {failure.strerror}")
        return 2
    say(sys.stdout, f"sonmerith-engine listening on http://127.0.0.1:{server.server_address[1]}")
    server.serve_forever(poll_interval=0.2)
    return 0
