#!/usr/bin/env python3
"""The analysis sidecar as the tray tests script it, on 127.0.0.1.

    scripted_sidecar.py <script.json> <requests.log>

Every request is answered from the script, read anew for each request so that a test can change
it while the server runs:

    {"/api/v1/presence": {"status": 200, "body": "{...}", "delay_s": 0}, ...}

A path the script does not name answers 404. Each request is appended to the log as one JSON
line {"method", "path", "content_type", "body"} before it is answered. The server prints
"LISTENING <port>" once it accepts connections and ends when its standard input closes.
"""

import http.server
import json
import sys
import threading
import time

SCRIPT, LOG = sys.argv[1], sys.argv[2]
LOG_LOCK = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, format, *args):  # noqa: A002 - the base class's name
        pass

    def do_GET(self):
        self.answer()

    def do_POST(self):
        self.answer()

    def answer(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length).decode("utf-8", "replace") if length else ""
        record = {"method": self.command, "path": self.path,
                  "content_type": self.headers.get("Content-Type"), "body": body}
        with LOG_LOCK, open(LOG, "a", encoding="utf-8") as log:
            log.write(json.dumps(record) + "\n")
        try:
            with open(SCRIPT, encoding="utf-8") as file:
                routes = json.load(file)
        except (OSError, ValueError):
            routes = {}
        route = routes.get(self.path, {"status": 404, "body": ""})
        time.sleep(float(route.get("delay_s", 0)))
        payload = route.get("body", "").encode("utf-8")
        self.send_response(int(route.get("status", 200)))
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        self.wfile.write(payload)


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print(f"LISTENING {server.server_address[1]}", flush=True)
    sys.stdin.read()
    server.shutdown()


if __name__ == "__main__":
    main()
