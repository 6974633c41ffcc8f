#!/usr/bin/python3
"""The real program with the built web pages under a virtual display (run by
testing/gui/run-gui-test): the page loads from sonmerith://, passes the gate, asks the test
sidecar for the profile list from that origin, and the screen shows the welcome screen.

    program_welcome_gui_test.py <path to sonmerith> <screenshot file>
"""

import json
import os
import re
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

LIMIT_S = 120
BACKGROUND = 0x2A2D38  # --color-bg-primary
ACCENT = 0x479AFF      # the "+ Create Your First Profile" button


def screenshot():
    return subprocess.run(["xwd", "-root", "-silent"], capture_output=True, check=True).stdout


def colour_counts(shot, wanted):
    fields = struct.unpack(">25I", shot[:100])
    header_size, depth, width, height = fields[0], fields[3], fields[4], fields[5]
    byte_order, bits_per_pixel, bytes_per_line, ncolors = fields[7], fields[11], fields[12], fields[19]
    assert depth == 24 and bits_per_pixel in (24, 32), (depth, bits_per_pixel)
    step = bits_per_pixel // 8
    pixels = shot[header_size + 12 * ncolors:]
    order = "little" if byte_order == 0 else "big"
    counts = {colour: 0 for colour in wanted}
    for row in range(height):
        line = pixels[row * bytes_per_line: row * bytes_per_line + step * width]
        for x in range(0, len(line), step):
            rgb = int.from_bytes(line[x:x + step], order) & 0xFFFFFF
            if rgb in counts:
                counts[rgb] += 1
    return counts


def main():
    program_path, shot_path = sys.argv[1], sys.argv[2]
    home = tempfile.mkdtemp(prefix="sonmerith-welcome-")
    env = dict(os.environ, HOME=home, SONMERITH_TEST_SIDECAR_CONTROL="1")
    process = subprocess.Popen([program_path], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    lines = []
    threading.Thread(target=lambda: [lines.append(l.decode("utf-8", "replace").rstrip()) for l in process.stdout],
                     daemon=True).start()
    try:
        deadline = time.monotonic() + LIMIT_S
        base = None
        while base is None and time.monotonic() < deadline:
            for line in list(lines):
                found = re.search(r"engine healthy on (http://127\.0\.0\.1:80\d\d)", line)
                if found:
                    base = found.group(1)
            time.sleep(0.1)
        assert base, f"the sidecar never became healthy: {lines}"

        asked = None
        while asked is None and time.monotonic() < deadline:
            with urllib.request.urlopen(base + "/test/ui/requests", timeout=5) as answer:
                for request in json.load(answer)["requests"]:
                    if request["method"] == "GET" and request["path"] == "/api/v1/profiles":
                        asked = request
            time.sleep(0.2)
        assert asked, "the page never asked for the profile list"
        assert asked["origin"] == "sonmerith://localhost", asked
        print(f"the page asked {base}/api/v1/profiles from {asked['origin']}")

        while time.monotonic() < deadline:
            shot = screenshot()
            counts = colour_counts(shot, [BACKGROUND, ACCENT])
            if counts[ACCENT] > 2000 and counts[BACKGROUND] > 100000:
                with open(shot_path, "wb") as f:
                    f.write(shot)
                print(f"welcome screen on screen: {counts[ACCENT]} accent pixels, saved to {shot_path}")
                break
            time.sleep(0.3)
        else:
            raise AssertionError("the welcome screen never appeared")

        process.send_signal(signal.SIGTERM)
        assert process.wait(LIMIT_S) == 0, lines
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
    return 0


if __name__ == "__main__":
    sys.exit(main())
