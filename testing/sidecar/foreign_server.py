#!/usr/bin/python3
"""Holds loopback ports with a server that is not the sidecar: every request gets the same
answer (status --status, a JSON body with a nonce no sidecar was given). Tests use it to occupy
8002 (or all of 8002-8011) before the program starts.

    foreign_server.py --ports 8002[-8011] [--status 200]

Prints "LISTENING {port}" per port once it accepts connections, and runs until its standard
input reaches end of file or SIGTERM.
"""

import argparse
import http.server
import os
import signal
import sys
import threading


def handler_for(status):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, format, *args):  # noqa: A002
            pass

        def reply(self):
            body = b'{"nonce":"not-the-sidecar","version":"foreign"}'
            self.send_response(status)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        do_GET = do_POST = reply

    return Handler


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--ports", required=True, help="a port or a range first-last")
    parser.add_argument("--status", type=int, default=200)
    args = parser.parse_args()
    first, _, last = args.ports.partition("-")
    ports = range(int(first), int(last or first) + 1)

    servers = []
    for port in ports:
        server = http.server.ThreadingHTTPServer(("127.0.0.1", port), handler_for(args.status))
        server.daemon_threads = True
        servers.append(server)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        print(f"LISTENING {port}", flush=True)

    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))
    try:
        while os.read(0, 4096):
            pass
    except OSError:
        pass
    os._exit(0)


if __name__ == "__main__":
    sys.exit(main())
