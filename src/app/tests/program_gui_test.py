#!/usr/bin/python3
"""The real program under a virtual display (run by testing/gui/run-gui-test): its page goes
from "Starting the audio engine…" to the sidecar's base address, the screen shows it, and a
SIGTERM ends it through its exit path with the sidecar stopped.

    program_gui_test.py <path to sonmerith>

The page marks each phase with a solid bar of its own colour; the screenshots are read for
those colours.
"""

import os
import re
import signal
import socket
import struct
import subprocess
import sys
import threading
import time

STARTING = 0x3A4A5C
READY = 0x2E8B57
LIMIT_S = 90
RELEASE = os.path.join(os.environ.get("SONMERITH_GUI_TEST_DIR", "/tmp"), "release-sidecar")
SIDECAR_PORTS = range(8002, 8012)


def screen_colours(wanted):
    shot = subprocess.run(["xwd", "-root", "-silent"], capture_output=True, check=True).stdout
    fields = struct.unpack(">25I", shot[:100])
    header_size, depth, width, height = fields[0], fields[3], fields[4], fields[5]
    byte_order, bits_per_pixel, bytes_per_line, ncolors = fields[7], fields[11], fields[12], fields[19]
    assert depth == 24 and bits_per_pixel in (24, 32), (depth, bits_per_pixel)
    step = bits_per_pixel // 8
    pixels = shot[header_size + 12 * ncolors:]
    order = "little" if byte_order == 0 else "big"
    counts = {colour: 0 for colour in wanted}
    distinct = set()
    for row in range(height):
        line = pixels[row * bytes_per_line: row * bytes_per_line + step * width]
        for at in range(0, step * width, step):
            rgb = int.from_bytes(line[at:at + step], order) & 0xFFFFFF
            if len(distinct) < 64:
                distinct.add(rgb)
            if rgb in counts:
                counts[rgb] += 1
    return counts, len(distinct)


class Program:
    def __init__(self, path):
        env = dict(os.environ)
        # A sidecar that listens only once the test has seen the page starting.
        env["SONMERITH_TEST_SIDECAR"] = "slow"
        env["SONMERITH_TEST_SIDECAR_RELEASE"] = RELEASE
        self.process = subprocess.Popen([path], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.out, self.err = [], []
        self.lock = threading.Lock()
        self.readers = [
            threading.Thread(target=self.read, args=(stream, lines), daemon=True)
            for stream, lines in ((self.process.stdout, self.out), (self.process.stderr, self.err))
        ]
        for reader in self.readers:
            reader.start()

    def read(self, stream, lines):
        for raw in stream:
            with self.lock:
                lines.append(raw.decode("utf-8", "replace").rstrip("\n"))

    def read_to_the_end(self):
        """Waits until both streams are read to their end (every process that held them has
        closed them), so that the lines are all there."""
        for reader in self.readers:
            reader.join(LIMIT_S)
        still = [reader for reader in self.readers if reader.is_alive()]
        assert not still, f"the program's output never ended; out={self.out} err={self.err}"

    def wait_line(self, pattern):
        deadline = time.monotonic() + LIMIT_S
        while time.monotonic() < deadline:
            with self.lock:
                for line in self.out + self.err:
                    if re.search(pattern, line):
                        return line
            if self.process.poll() is not None:
                break
            time.sleep(0.05)
        raise AssertionError(f"no line matching {pattern!r}; out={self.out} err={self.err}")


def wait_for_colour(colour):
    deadline = time.monotonic() + LIMIT_S
    while time.monotonic() < deadline:
        counts, distinct = screen_colours([colour])
        if counts[colour] > 500:
            return counts[colour], distinct
        time.sleep(0.2)
    raise AssertionError(f"colour {colour:06x} never appeared on the screen")


def wait_ports_free():
    """A sidecar left behind by a killed program ends once its input closes; the next test
    must not find it on the ports."""
    deadline = time.monotonic() + 20
    for port in SIDECAR_PORTS:
        while time.monotonic() < deadline:
            with socket.socket() as probe:
                if probe.connect_ex(("127.0.0.1", port)) != 0:
                    break
            time.sleep(0.05)


def main():
    program = Program(sys.argv[1])
    try:
        program.wait_line(r"engine sidecar spawned for http://127\.0\.0\.1:80\d\d")
        seen, distinct = wait_for_colour(STARTING)
        print(f"starting phase on screen ({seen} pixels, {distinct}+ colours)")
        open(RELEASE, "w").close()
        ready_line = program.wait_line(r"engine healthy on http://127\.0\.0\.1:80\d\d \(nonce verified")
        seen, distinct = wait_for_colour(READY)
        assert distinct > 3, "the screenshot is blank"
        print(f"ready phase on screen ({seen} pixels): {ready_line}")
        counts, _ = screen_colours([STARTING])
        assert counts[STARTING] == 0, "the starting mark is still shown once ready"

        program.process.send_signal(signal.SIGTERM)
        code = program.process.wait(LIMIT_S)
        program.read_to_the_end()
        assert code == 0, (code, program.out, program.err)
        with program.lock:
            out = list(program.out)
        assert "[sonmerith] Shutting down engine sidecar..." in out, out
        assert "[engine] terminated: code=Some(0)" in out, out
        print("SIGTERM: exit 0, sidecar stopped")
    finally:
        if program.process.poll() is None:
            program.process.kill()
            program.process.wait()
        wait_ports_free()
    return 0


if __name__ == "__main__":
    sys.exit(main())
