#!/usr/bin/python3
"""The test stand-in for the analysis sidecar `sonmerith-engine`.

The real analysis sidecar is not part of this system. This server speaks the contract the
desktop program relies on, on 127.0.0.1, with the standard library only:

    SONMERITH_ENGINE_PORT   the port to serve (8002 when absent)
    SONMERITH_ENGINE_NONCE  echoed by GET /health
    SONMERITH_APP_PID       the program that started it; the server exits once that process is gone

It also exits when its standard input reaches end of file (the program that owned the pipe has
gone), and on SIGTERM it stops serving and exits with code 0.

SONMERITH_TEST_SIDECAR makes it misbehave on request: a comma-separated list of modes, each
either for every port ("slow") or for one port ("wrong-nonce@8002"). See engine_stub/modes.py.
SONMERITH_TEST_SIDECAR_LOG names a file that receives one "METHOD /path" line per request.

The endpoints live in engine_stub/, one function per route: routes.py (health, the sweep, the
routing of paths with {name} parts), presence.py, library.py (profile delete, settings, response
curves), mic_library.py, catalog.py, capture_session.py, sessions.py (the session list and
read), import_session.py, generate.py (corrections, written by profile_writer.py), targets.py,
headphones.py and audition.py; ui_frame.py adds the
profile list and, with SONMERITH_TEST_SIDECAR_CONTROL=1, the control interface (faults, held
answers, seeds, the request log).
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.realpath(__file__)))

from engine_stub.server import main  # noqa: E402  (the path above comes first)

if __name__ == "__main__":
    sys.exit(main())
