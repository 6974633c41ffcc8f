#!/usr/bin/env python3
"""A small HTTP(S) server on 127.0.0.1 for tests.

It serves the files under --root by their path (GET and HEAD), writes one line per request to
--log ("METHOD /path", flushed before the answer is sent), and takes per-path overrides from the
JSON file --config, read anew for every request so a test can change them while it runs:

    {"routes": {"/catalog/index.json": {"status": 302,
                                        "headers": {"Location": "https://127.0.0.1:1/x"},
                                        "body": "moved",
                                        "delay_s": 0.5,
                                        "stall": false,
                                        "echo": false,
                                        "trickle_s": 0.1,
                                        "no_length": false}}}

"status" replaces 200 (the file is then not read; "body" gives the body, empty by default),
"headers" are added to the answer, "delay_s" waits before answering and "stall" never answers
at all (the connection stays open until the client gives up or the server stops). "echo" answers
200 with what the request carried, as the JSON {"method", "content_type", "body"};
"trickle_s" sends the body one byte at a time with that pause before each byte; "no_length"
sends no Content-Length and ends the body by closing the connection.

With --cert and --key the server speaks TLS; the handshake runs on the connection's own thread,
so a client that never completes it blocks nobody else. The server binds port 0 (or --port),
prints "LISTENING <port>" on standard output once it accepts connections, and runs until SIGTERM
or, with --watch-stdin, until its standard input reaches end of file (the test that started it
has gone, even without cleaning up).
"""

import argparse
import http.server
import json
import os
import posixpath
import ssl
import sys
import threading
import time
import urllib.parse

NEVER = threading.Event()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, format, *args):  # noqa: A002 - the base class's name
        pass  # the request log below is the record; standard error stays for real faults

    def do_GET(self):
        self.answer(send_body=True)

    def do_HEAD(self):
        self.answer(send_body=False)

    def do_POST(self):
        self.answer(send_body=True)

    def answer(self, send_body):
        length = int(self.headers.get("Content-Length") or 0)
        request_body = self.rfile.read(length) if length else b""
        self.server.log_request_line(f"{self.command} {self.path}")

        route = self.server.route_for(self.path)
        if route.get("stall"):
            NEVER.wait()
        if route.get("delay_s"):
            time.sleep(float(route["delay_s"]))

        if route.get("echo"):
            status = 200
            body = json.dumps({"method": self.command,
                               "content_type": self.headers.get("Content-Type"),
                               "body": request_body.decode("utf-8", "replace")}).encode("utf-8")
        elif "status" in route:
            status = int(route["status"])
            body = route.get("body", "").encode("utf-8")
        else:
            status, body = self.file_answer()

        self.send_response(status)
        for name, value in route.get("headers", {}).items():
            self.send_header(name, value)
        if route.get("no_length"):
            self.send_header("Connection", "close")
            self.close_connection = True
        elif status not in (204, 304) and not (100 <= status < 200):
            self.send_header("Content-Length", str(len(body)))
            if "headers" not in route or "Content-Type" not in route["headers"]:
                self.send_header("Content-Type", "application/octet-stream")
        self.end_headers()
        if send_body and status not in (204, 304):
            if route.get("trickle_s"):
                for i in range(len(body)):
                    time.sleep(float(route["trickle_s"]))
                    self.wfile.write(body[i:i + 1])
                    self.wfile.flush()
            else:
                self.wfile.write(body)
        if route.get("no_length") and isinstance(self.connection, ssl.SSLSocket):
            # The body ends with the connection; a TLS peer learns that from close_notify.
            try:
                self.connection.unwrap()
            except (ssl.SSLError, OSError):
                pass

    def file_answer(self):
        path = urllib.parse.urlsplit(self.path).path
        parts = [p for p in posixpath.normpath(urllib.parse.unquote(path)).split("/") if p]
        if any(p in (".", "..") for p in parts):
            return 404, b"not found\n"
        full = os.path.join(self.server.root, *parts)
        if not os.path.isfile(full):
            return 404, b"not found\n"
        with open(full, "rb") as f:
            return 200, f.read()


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, address, root, config, log, tls):
        super().__init__(address, Handler)
        self.root = root
        self.config = config
        self.tls = tls
        self.log_lock = threading.Lock()
        self.log_file = open(log, "a", encoding="utf-8") if log else None

    def log_request_line(self, line):
        if self.log_file is None:
            return
        with self.log_lock:
            self.log_file.write(line + "\n")
            self.log_file.flush()

    def route_for(self, path):
        if not self.config or not os.path.exists(self.config):
            return {}
        with open(self.config, encoding="utf-8") as f:
            routes = json.load(f).get("routes", {})
        return routes.get(path) or routes.get(urllib.parse.urlsplit(path).path) or {}

    def finish_request(self, request, client_address):
        if self.tls is None:
            return super().finish_request(request, client_address)
        try:
            connection = self.tls.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError) as error:
            print(f"TLS handshake with {client_address} failed: {error}", file=sys.stderr)
            return
        try:
            self.RequestHandlerClass(connection, client_address, self)
        finally:
            connection.close()

    def handle_error(self, request, client_address):
        # A client that gives up (a time-out, a refused redirect) resets its connection.
        kind = sys.exc_info()[0]
        if kind is not None and issubclass(kind, (ConnectionError, ssl.SSLError, TimeoutError)):
            return
        super().handle_error(request, client_address)


def exit_when_parent_goes():
    sys.stdin.buffer.read()
    os._exit(0)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", required=True)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--config")
    parser.add_argument("--log")
    parser.add_argument("--watch-stdin", action="store_true")
    args = parser.parse_args()

    tls = None
    if args.cert:
        tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls.load_cert_chain(args.cert, args.key)

    server = Server(("127.0.0.1", args.port), os.path.abspath(args.root), args.config, args.log, tls)
    if args.watch_stdin:
        threading.Thread(target=exit_when_parent_goes, daemon=True).start()
    print(f"LISTENING {server.server_address[1]}", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
