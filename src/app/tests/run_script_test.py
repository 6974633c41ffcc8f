#!/usr/bin/python3
"""`make run` at a terminal, as a newcomer meets it: with no display and no session bus and a
fresh home, in a clone whose build steps are stood in for (the packages are this machine's, the
program and the check tool the ones built here); then `make clean`.

    run_script_test.py <path to scripts/run-sonmerith> <path to sonmerith>

Judged: the lines it prints (where the files go, the virtual display and the screenshot command,
"Ctrl-C quits" once the window is up); the printed screenshot command writes a PNG and the
printed check-tool command reads the run's simulated system; a Ctrl-C typed at the terminal ends
the program through its exit path while make is left to report status 0; nothing is written
under the home, every file of the run is in run-home/ at the root of the clone, and make clean
removes the build tree and leaves run-home/ alone.
"""

import json
import os
import pty
import re
import select
import shlex
import shutil
import signal
import struct
import subprocess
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


def make_clone(work, script, program):
    """A clone as make sees it: the real Makefile and run script, install-deps and cmake stood
    in for, the program and the check tool built here linked where the build puts them."""
    root = os.path.dirname(os.path.dirname(os.path.realpath(script)))
    clone = os.path.join(work, "a clone")  # a space on the way, as in real paths
    os.makedirs(os.path.join(clone, "scripts"))
    shutil.copy(os.path.join(root, "Makefile"), clone)
    shutil.copy(os.path.join(root, "scripts", "run-targets"), os.path.join(clone, "scripts"))
    shutil.copy(script, os.path.join(clone, "scripts", "run-sonmerith"))
    bin_dir = os.path.join(work, "bin")
    os.makedirs(bin_dir)
    for stand_in in (os.path.join(clone, "scripts", "install-deps"), os.path.join(bin_dir, "cmake")):
        with open(stand_in, "w") as f:
            f.write("#!/bin/sh\nexit 0\n")
        os.chmod(stand_in, 0o755)
    built = os.path.dirname(os.path.dirname(os.path.dirname(os.path.realpath(program))))
    for part in ("src/app/sonmerith", "tools/audiocheck/sonmerith-audiocheck"):
        os.makedirs(os.path.dirname(os.path.join(clone, "build/dev", part)), exist_ok=True)
        os.symlink(os.path.join(built, part), os.path.join(clone, "build/dev", part))
    open(os.path.join(clone, "build/dev/build.ninja"), "w").close()
    return clone, bin_dir


def default_output(state_file):
    try:
        with open(state_file) as f:
            return json.load(f).get("default_output")
    except (OSError, ValueError):
        return None


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", head[16:24])


def main(script, program):
    work = tempfile.mkdtemp(prefix="sonmerith-run-script-")
    failures = []
    child = None
    try:
        home = os.path.join(work, "home")
        os.makedirs(home)
        clone, bin_dir = make_clone(work, script, program)
        run_home = os.path.join(clone, "run-home")
        env = {k: v for k, v in os.environ.items()
               if k not in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS",
                            "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME",
                            "XDG_STATE_HOME", "XDG_RUNTIME_DIR", "SONMERITH_TEST_SIDECAR",
                            "RUN_HOME", "MAKEFLAGS", "MFLAGS", "MAKELEVEL")}
        # A system without locales, as a minimal Debian is: no LANG nor LC_* (the window's title,
        # with its em dash, must still be found).
        env = {k: v for k, v in env.items() if k not in ("LANG", "LANGUAGE") and not k.startswith("LC_")}
        # The default rig, as make run has it: its state file follows the home to RUN_HOME.
        env.pop("SONMERITH_SIM_AUDIO", None)
        env.update(HOME=home, PATH=bin_dir + os.pathsep + env.get("PATH", "/usr/bin:/bin"))

        # An earlier run left the sound on the virtual device; the check tool, given the run's
        # home, sees that, and the program moves it back to a real output as it starts.
        state_file = os.path.join(run_home, ".local/state/sonmerith-sim-audio.state.json")
        os.makedirs(os.path.dirname(state_file))
        with open(state_file, "w") as f:
            json.dump({"default_output": "sonmerith.audio"}, f)
        check_tool = os.path.join(clone, "build/dev/tools/audiocheck/sonmerith-audiocheck")
        before = subprocess.run([check_tool, "--default-output-uid"], env=dict(env, HOME=run_home),
                                capture_output=True, text=True, timeout=60)
        if before.stdout != "sonmerith.audio\n":
            failures.append(f"before the run the check tool saw {before.stdout!r} {before.stderr!r}")

        child, fd = pty.fork()
        if child == 0:
            # make is in the terminal's foreground group when the script starts, and would die
            # of a Ctrl-C that reached it.
            os.chdir(clone)
            os.execve("/bin/sh", ["/bin/sh", "-c", 'make run; echo "make exited $?"'], env)

        deadline = time.monotonic() + WAIT_S
        output, up = read_until(fd, "", lambda text: "Ctrl-C quits" in text and
                                "[sonmerith] engine healthy on" in text, deadline)
        # The page turns start-at-login on at the first start; wait for its entry before quitting.
        entry = os.path.join(run_home, ".config/autostart/sonmerith.desktop")
        while up and not os.path.exists(entry) and time.monotonic() < deadline:
            output, _ = read_until(fd, output, lambda _: False, time.monotonic() + 0.5)
        if not up:
            failures.append("the window or the sidecar's health was never announced")

        # The commands it printed, as a user in another terminal would type them.
        printed = output.replace("\r\n", "\n")
        display = re.search(r"^run-sonmerith: no display — running under Xvfb on display (:\d+) ", printed, re.M)
        screenshot = re.search(r"^run-sonmerith:   to see the window, take a screenshot: (.*)$", printed, re.M)
        if up and screenshot:
            taken = subprocess.run(["/bin/sh", "-c", screenshot.group(1)], cwd=clone, env=env,
                                   capture_output=True, text=True, timeout=120)
            picture = os.path.join(run_home, "sonmerith.png")
            if taken.returncode != 0 or taken.stdout.strip() != picture:
                failures.append(f"the screenshot command said {taken.stdout!r} {taken.stderr!r}")
            elif png_size(picture) != (1920, 1080):
                failures.append(f"the screenshot is not a 1920x1080 PNG: {png_size(picture)}")
        check = re.search(r"^run-sonmerith:   the check tool on it: (.*)$", printed, re.M)
        if not check or shlex.split(check.group(1)) != [f"HOME={run_home}", check_tool, "--list"]:
            failures.append(f"the check tool's command was not printed as expected: {check and check.group(1)!r}")
        elif up:
            words = shlex.split(check.group(1))
            check_env = dict(env, HOME=words[0][len("HOME="):])
            listed = subprocess.run(words[1:], env=check_env, capture_output=True, text=True, timeout=60)
            if listed.returncode != 0 or "Sonmerith Audio\tsonmerith.audio\n" not in listed.stdout:
                failures.append(f"the check tool listed {listed.stdout!r} {listed.stderr!r}")
            # The start-up moves the sound off the virtual device: wait for the run's state.
            while time.monotonic() < deadline and default_output(state_file) == "sonmerith.audio":
                time.sleep(0.2)
            moved_to = default_output(state_file)
            default = subprocess.run(words[1:-1] + ["--default-output-uid"], env=check_env,
                                     capture_output=True, text=True, timeout=60)
            if moved_to in (None, "sonmerith.audio") or default.stdout != f"{moved_to}\n":
                failures.append(f"the run left {moved_to!r}, the check tool saw {default.stdout!r}")

        os.write(fd, b"\x03")  # the terminal turns it into SIGINT for its foreground group
        output, ended = read_until(fd, output, lambda text: "make exited" in text,
                                   time.monotonic() + WAIT_S)
        if not ended:
            failures.append("make did not end after Ctrl-C")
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
        expect(r"^run-sonmerith:   simulated audio system: " +
               re.escape(os.path.join(run_home, ".local/state/sonmerith-sim-audio.state.json")) + "$")
        if not display:
            failures.append("the virtual display's number was not printed")
        else:
            expect(r"^run-sonmerith:   to see the window, take a screenshot: make screenshot DISPLAY=" +
                   re.escape(display.group(1)) + "$")
        expect(r"^run-sonmerith: the window is up — Ctrl-C quits$")
        expect(r"^(\^C)?\[sonmerith\] Shutting down engine sidecar\.\.\.$")  # after the echoed ^C
        expect(r"^\[engine\] terminated: code=Some\(0\)$")
        expect(r"^make exited 0$")
        # Nothing failed, so nothing says so: the toolkit finds the accessibility bus on the run's
        # own session bus and stays quiet. At a terminal the toolkit colours its warnings.
        plain = re.sub(r"\x1b\[[0-9;]*m", "", output)
        for warning in re.findall(r"^.*-(?:WARNING|CRITICAL) \*\*.*$", plain, re.M):
            failures.append(f"a warning where nothing failed: {warning!r}")
        if not (os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0):
            failures.append(f"the shell that started make ended with status {status:#x}")

        left_in_home = sorted(os.listdir(home))
        if left_in_home:
            failures.append(f"written under HOME: {left_in_home}")
        beside_the_clone = sorted(os.listdir(work))
        if beside_the_clone != ["a clone", "bin", "home"]:
            failures.append(f"written beside the clone: {beside_the_clone}")

        # make clean takes the build tree and nothing of the user's.
        cleaned = subprocess.run(["make", "clean"], cwd=clone, env=env, capture_output=True, text=True,
                                 timeout=120)
        if cleaned.returncode != 0 or os.path.exists(os.path.join(clone, "build")):
            failures.append(f"make clean failed or left build/: {cleaned.stdout!r} {cleaned.stderr!r}")
        for kept in (".config/autostart/sonmerith.desktop",
                     "Library/Application Support/Sonmerith/runtime",
                     "sonmerith.png"):
            if not os.path.exists(os.path.join(run_home, kept)):
                failures.append(f"{kept} is not under run-home/ after make clean")
        if default_output(state_file) in (None, "sonmerith.audio"):
            failures.append(f"the simulated system's state after make clean: {default_output(state_file)!r}")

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
