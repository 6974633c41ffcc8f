#!/usr/bin/python3
"""`make run`'s script at a terminal, as a newcomer meets it: with no display and no session bus,
a fresh home and RUN_HOME pointing elsewhere.

    run_script_test.py <path to scripts/run-sonmerith> <path to sonmerith>

Judged: the lines it prints (where the files go, the virtual display and a screenshot command,
"Ctrl-C quits" once the window is up); a Ctrl-C typed at the terminal ends the program through
its exit path while the shell that started the script (standing in for make) is left to report
status 0; nothing is written under the home, and the program's files are under RUN_HOME.
"""

import os
import pty
import re
import select
import shutil
import signal
import sys
import tempfile
import time

WAIT_S = 180  # a generous bound on a busy machine; the test waits for lines, not for time


def read_until(fd, buffer, predicate, deadline):
    while not predicate(buffer):
        if time.monotonic() > deadline:
            return buffer, False
        ready, _, _ = select.select([fd], [], [], 1.0)
        if not ready:
            continue
        try:
            chunk = os.read(fd, 65536)
        except OSError:  # EIO: every holder of the terminal is gone
            return buffer, predicate(buffer)
        if not chunk:
            return buffer, predicate(buffer)
        buffer += chunk.decode("utf-8", "replace")
    return buffer, True


def main(script, program):
    work = tempfile.mkdtemp(prefix="sonmerith-run-script-")
    failures = []
    child = None
    try:
        home = os.path.join(work, "home")
        run_home = os.path.join(work, "run home")  # a space on the way, as in real homes
        os.makedirs(home)
        env = {k: v for k, v in os.environ.items()
               if k not in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS",
                            "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME",
                            "XDG_STATE_HOME", "XDG_RUNTIME_DIR", "SONMERITH_TEST_SIDECAR")}
        # The default rig, as make run has it: its state file follows the home to RUN_HOME.
        env.pop("SONMERITH_SIM_AUDIO", None)
        env.update(HOME=home, RUN_HOME=run_home)

        child, fd = pty.fork()
        if child == 0:
            # The shell stands in for make: it is in the terminal's foreground group when the
            # script starts, and would die of a Ctrl-C that reached it.
            os.execve("/bin/sh", ["/bin/sh", "-c", '"$0" "$1"; echo "script exited $?"',
                                  script, program], env)

        deadline = time.monotonic() + WAIT_S
        output, up = read_until(fd, "", lambda text: "Ctrl-C quits" in text and
                                "[sonmerith] engine healthy on" in text, deadline)
        # The page turns start-at-login on at the first start; wait for its entry before quitting.
        entry = os.path.join(run_home, ".config/autostart/sonmerith.desktop")
        while up and not os.path.exists(entry) and time.monotonic() < deadline:
            output, _ = read_until(fd, output, lambda _: False, time.monotonic() + 0.5)
        if not up:
            failures.append("the window or the sidecar's health was never announced")
        os.write(fd, b"\x03")  # the terminal turns it into SIGINT for its foreground group
        output, ended = read_until(fd, output, lambda text: "script exited" in text,
                                   time.monotonic() + WAIT_S)
        if not ended:
            failures.append("the script did not end after Ctrl-C")
            os.killpg(child, signal.SIGKILL)
        _, status = os.waitpid(child, 0)
        child = None
        output = output.replace("\r\n", "\n")

        def expect(pattern):
            if not re.search(pattern, output, re.M):
                failures.append(f"no line matching {pattern!r}")

        expect(r"^run-sonmerith: home for this run: " + re.escape(run_home) +
               r" \(RUN_HOME=<folder> to change\)$")
        expect(r"^run-sonmerith:   data and settings: " +
               re.escape(os.path.join(run_home, "Library/Application Support/Sonmerith")) + "$")
        expect(r"^run-sonmerith:   start-at-login entry, made at the first start: " +
               re.escape(os.path.join(run_home, ".config/autostart/sonmerith.desktop")) + "$")
        display = re.search(r"^run-sonmerith: no display — running under Xvfb on display (:\d+) ",
                            output, re.M)
        if not display:
            failures.append("the virtual display's number was not printed")
        else:
            expect(r"^run-sonmerith:   to see the window, take a screenshot: xwd -display " +
                   re.escape(display.group(1)) + r" -root -silent -out sonmerith\.xwd$")
        expect(r"^run-sonmerith: the window is up — Ctrl-C quits$")
        expect(r"^(\^C)?\[sonmerith\] Shutting down engine sidecar\.\.\.$")  # after the echoed ^C
        expect(r"^\[engine\] terminated: code=Some\(0\)$")
        expect(r"^script exited 0$")
        if not (os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0):
            failures.append(f"the shell that started the script ended with status {status:#x}")

        left_in_home = sorted(os.listdir(home))
        if left_in_home:
            failures.append(f"written under HOME: {left_in_home}")
        for kept in (".config/autostart/sonmerith.desktop",
                     "Library/Application Support/Sonmerith"):
            if not os.path.exists(os.path.join(run_home, kept)):
                failures.append(f"{kept} is not under RUN_HOME")

        if failures:
            sys.stderr.write(output)
            for failure in failures:
                print("\nFAILED:", failure)
            return 1
        print("ok")
        return 0
    finally:
        if child:
            os.killpg(child, signal.SIGKILL)
            os.waitpid(child, 0)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
