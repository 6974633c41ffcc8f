"""Misbehaviour on request, chosen by SONMERITH_TEST_SIDECAR.

The variable holds a comma-separated list of modes. A mode applies to every port, or, written
"mode@port", only to the server started on that port. The modes:

    exit           print the start lines, then exit at once with code 3 without serving
    wrong-nonce    /health answers with a nonce that is not the one it was given
    never-healthy  /health answers 503 with a JSON error, for ever
    ignore-term    SIGTERM is ignored (only the hard kill ends it)
    slow           starts listening only after SONMERITH_TEST_SIDECAR_DELAY_S seconds (1.5),
                   or, when SONMERITH_TEST_SIDECAR_RELEASE names a file, once that file exists
    chatty         writes a line with invalid UTF-8 to standard output and leaves a line
                   without its line feed on standard error
    brief-sweeps   a sweep asked longer than 1 s (a position's long sweep) is served
                   SONMERITH_TEST_SIDECAR_LONG_SWEEP_S seconds long (2) over the same band, so
                   a whole capture run takes about a minute instead of several
"""

import os
import time

KNOWN = ("exit", "wrong-nonce", "never-healthy", "ignore-term", "slow", "chatty", "brief-sweeps")
BRIEF_SWEEP_FROM_S = 1.0


def modes_for_port(port, text=None):
    """The set of modes that apply to a server on `port`; unknown names are reported and
    dropped so that a typo does not pass silently as "no misbehaviour"."""
    if text is None:
        text = os.environ.get("SONMERITH_TEST_SIDECAR", "")
    chosen = set()
    unknown = []
    for item in (part.strip() for part in text.split(",")):
        if not item:
            continue
        name, _, only_port = item.partition("@")
        if name not in KNOWN:
            unknown.append(name)
            continue
        if only_port and only_port != str(port):
            continue
        chosen.add(name)
    return chosen, unknown


def wait_for_slow_start():
    release = os.environ.get("SONMERITH_TEST_SIDECAR_RELEASE")
    if release:
        while not os.path.exists(release):
            time.sleep(0.05)
        return
    time.sleep(slow_start_delay())


def slow_start_delay():
    try:
        return max(0.0, float(os.environ.get("SONMERITH_TEST_SIDECAR_DELAY_S", "1.5")))
    except ValueError:
        return 1.5


def brief_sweep_seconds():
    try:
        value = float(os.environ.get("SONMERITH_TEST_SIDECAR_LONG_SWEEP_S", "2"))
    except ValueError:
        return 2.0
    return value if 0.5 <= value <= 60.0 else 2.0
