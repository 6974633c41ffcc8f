#!/usr/bin/python3
"""A room measured in make run's window, as a person does it: the real program started by make
run's script from a fresh home, its window driven through the pages with mouse clicks and keys
sent through the X server, and the room's acts (tapping the microphone, turning its preamp,
moving it, playing music and listening to the speakers) done with sonmerith-simroom, the
command the README names for them. The walk goes from the Welcome page through the capture
wizard's three positions to a room profile made from them, activated and engaged on the
speakers, and what the speakers play then differs from what they played before, and again with
the correction's level changed.

    room_walk_test.py <run-sonmerith> <sonmerith> <sonmerith-simroom> <sonmerith-audiocheck> [more…]

The pages are read through the desktop's accessibility bus (AT-SPI), which the window's web view
answers like any application; each click goes to the middle of the element it names, as a
pointer would. Every wait polls what the window or the room shows, up to a deadline.
"""

import ctypes
import math
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest

try:
    import gi

    gi.require_version("Atspi", "2.0")
    from gi.repository import Atspi  # noqa: E402
except (ImportError, ValueError) as missing:
    sys.exit(f"room_walk_test: the accessibility bus's Python bindings are missing ({missing}): "
             "python3-gi and gir1.2-atspi-2.0")

RUN_SCRIPT = PROGRAM = ROOM = AUDIOCHECK = None
# Roles by their number: the bus's names for them differ between versions (a push button is
# "button" from at-spi2-core 2.56, on Debian 13).
ROLES = {
    "push button": Atspi.Role.PUSH_BUTTON,
    "toggle button": Atspi.Role.TOGGLE_BUTTON,
    "combo box": Atspi.Role.COMBO_BOX,
    "menu item": Atspi.Role.MENU_ITEM,
    "radio menu item": Atspi.Role.RADIO_MENU_ITEM,
}
# A busy machine runs three positions of sweeps, each analysed by the stand-in sidecar in Python.
STEP_DEADLINE_S = 240


class Pointer:
    """The X server's test extension: a pointer and a keyboard as the window sees real ones."""

    def __init__(self, display):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.xtst = ctypes.CDLL("libXtst.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XFlush.argtypes = [ctypes.c_void_p]
        self.x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.x11.XStringToKeysym.restype = ctypes.c_ulong
        self.x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
        self.x11.XKeysymToKeycode.restype = ctypes.c_ubyte
        self.x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                                   ctypes.c_ulong]
        self.xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.display = self.x11.XOpenDisplay(display.encode())
        if not self.display:
            raise RuntimeError(f"cannot open the display {display}")

    def click(self, x, y):
        self.xtst.XTestFakeMotionEvent(self.display, -1, x, y, 0)
        self.xtst.XTestFakeButtonEvent(self.display, 1, 1, 0)
        self.xtst.XTestFakeButtonEvent(self.display, 1, 0, 0)
        self.x11.XFlush(self.display)

    def key(self, name):
        code = self.x11.XKeysymToKeycode(self.display, self.x11.XStringToKeysym(name.encode()))
        self.xtst.XTestFakeKeyEvent(self.display, code, 1, 0)
        self.xtst.XTestFakeKeyEvent(self.display, code, 0, 0)
        self.x11.XFlush(self.display)

    def close(self):
        self.x11.XCloseDisplay(self.display)


class Window:
    """The program's accessible tree, as the accessibility bus shows it."""

    def __init__(self, pointer):
        self.pointer = pointer

    def app(self):
        desktop = Atspi.get_desktop(0)
        for i in range(desktop.get_child_count()):
            child = desktop.get_child_at_index(i)
            if child is not None and child.get_name() == "sonmerith":
                return child
        return None

    def nodes(self, root=None):
        root = root or self.app()
        found, stack = [], [root] if root else []
        while stack:
            node = stack.pop()
            try:
                role, name, count = node.get_role(), node.get_name() or "", node.get_child_count()
            except Exception:  # a node that went away while it was read
                continue
            found.append((node, role, name))
            for i in reversed(range(count)):
                try:
                    child = node.get_child_at_index(i)
                except Exception:
                    child = None
                if child is not None:
                    stack.append(child)
        return found

    @staticmethod
    def text_of(node):
        # Through the interface's own functions: the bindings' get_text_iface() gives nothing
        # from at-spi2-core 2.56 (Debian 13) on.
        try:
            if "Text" not in node.get_interfaces():
                return ""
            return Atspi.Text.get_text(node, 0, Atspi.Text.get_character_count(node))
        except Exception:
            return ""

    def lines(self):
        """Every name and text of the window, in document order."""
        return [part for node, _, name in self.nodes() for part in (name, self.text_of(node)) if part]

    def find(self, role, name=None, prefix=None):
        for node, r, n in self.nodes():
            if r == ROLES[role] and (name is None or n == name) and (prefix is None or n.startswith(prefix)):
                return node
        return None

    def find_all(self, role, name):
        return [node for node, r, n in self.nodes() if r == ROLES[role] and n == name]

    def shows(self, pattern):
        expression = re.compile(pattern)
        return next((line for line in self.lines() if expression.search(line)), None)

    @staticmethod
    def enabled(node):
        return node.get_state_set().contains(Atspi.StateType.ENABLED)

    def press(self, node):
        box = node.get_extents(Atspi.CoordType.SCREEN)
        self.pointer.click(box.x + box.width // 2, box.y + box.height // 2)

    def key(self, name):
        self.pointer.key(name)


def until_or_none(check, deadline_s):
    deadline = time.monotonic() + deadline_s
    while True:
        value = check()
        if value or time.monotonic() > deadline:
            return value or None
        time.sleep(0.25)


def until(what, check, deadline_s=STEP_DEADLINE_S, window=None):
    value = until_or_none(check, deadline_s)
    if value:
        return value
    shown = "\n  ".join(window.lines()) if window else ""
    raise AssertionError(f"waited {deadline_s} s for {what}; the window shows:\n  {shown}")


def wav_rms_db(path):
    with open(path, "rb") as f:
        data = f.read()
    samples = struct.unpack(f"<{(len(data) - 44) // 4}f", data[44:])
    energy = sum(s * s for s in samples) / max(len(samples), 1)
    return 10 * math.log10(max(energy, 1e-24))


class RoomWalk(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="sonmerith-room-walk-")
        self.addCleanup(shutil.rmtree, self.work, True)
        self.home = os.path.join(self.work, "run-home")
        # The accessibility bus hangs off the session bus: one of the case's own, which make
        # run's script then leaves to the program.
        # What the bus starts (the accessibility bus, dconf) keeps its caches in a home of the
        # case's own, not in the HOME the case was given.
        bus_home = os.path.join(self.work, "session-home")
        os.makedirs(bus_home)
        bus_env = {key: value for key, value in os.environ.items() if not key.startswith("XDG_")}
        bus_env["HOME"] = bus_home
        bus = subprocess.run(["dbus-daemon", "--session", "--fork", "--nopidfile", "--print-address=1",
                              "--print-pid=1"], capture_output=True, text=True, check=True,
                             env=bus_env).stdout.split()
        self.bus_address, bus_pid = bus[0], int(bus[1])
        self.addCleanup(os.kill, bus_pid, signal.SIGTERM)
        env = {key: value for key, value in os.environ.items()
               if key not in ("DISPLAY", "WAYLAND_DISPLAY", "NO_AT_BRIDGE")}
        env.update(DBUS_SESSION_BUS_ADDRESS=self.bus_address, RUN_HOME=self.home)
        self.log = open(os.path.join(self.work, "run.log"), "w+")
        self.addCleanup(self.log.close)
        # make run's script with no display: it starts its virtual one and says which.
        self.run_script = subprocess.Popen([RUN_SCRIPT, PROGRAM], stdin=subprocess.DEVNULL, stdout=self.log,
                                           stderr=subprocess.STDOUT, env=env)
        self.addCleanup(self.stop_program)
        display = until("make run's virtual display", lambda: self.said(r"running under Xvfb on display (:\d+)"), 60)
        os.environ["DISPLAY"] = display
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = self.bus_address
        until("make run's script to see the window", lambda: self.said(r"(the window is up)"), 180)
        pointer = Pointer(display)
        self.addCleanup(pointer.close)
        self.window = Window(pointer)

    def said(self, pattern):
        self.log.flush()
        with open(self.log.name) as f:
            found = re.search(pattern, f.read())
        return found.group(1) if found else None

    def stop_program(self):
        if self.run_script.poll() is None:
            # As Ctrl-C does: the program hands the default output back and ends.
            for child in subprocess.run(["pgrep", "-P", str(self.run_script.pid)], capture_output=True,
                                        text=True).stdout.split():
                os.kill(int(child), signal.SIGINT)
            try:
                self.run_script.wait(60)
            except subprocess.TimeoutExpired:
                self.run_script.kill()
                self.run_script.wait()

    # --- a person's hands -----------------------------------------------------------------------

    def room(self, *act):
        done = subprocess.run([ROOM, *act], env={**os.environ, "HOME": self.home}, capture_output=True, text=True,
                              timeout=120)
        self.assertEqual(done.returncode, 0, done.stderr)
        return done.stdout

    def click(self, name, role="push button"):
        node = until(f'the {role} "{name}", enabled',
                     lambda: next((n for n in self.window.find_all(role, name) if self.window.enabled(n)), None),
                     window=self.window)
        self.window.press(node)

    def see(self, pattern, deadline_s=STEP_DEADLINE_S):
        return until(f"/{pattern}/ in the window", lambda: self.window.shows(pattern), deadline_s, self.window)

    def choose(self, select, option):
        """Focuses a drop-down, steps through it with the arrow key until it shows `option`, and
        moves on."""
        until(f'the drop-down "{select}"', lambda: self.window.find("combo box", prefix=select), window=self.window)
        self.window.find("combo box", prefix=select).grab_focus()

        def shown():
            if self.window.find("combo box", prefix=select).get_name().endswith(option):
                return True
            self.window.key("Down")
            return False

        until(f'"{option}" in "{select}"', shown, 30, self.window)
        # On to the next field, as a person does: WebKitGTK 2.52 (Debian 13) reports a choice made
        # with the arrow keys only when the drop-down loses the focus.
        self.window.key("Tab")

    def level(self, above):
        """The level the meter shows (dBFS) once it is above `above`, else None."""
        line = self.window.shows(r"^level (−|-)?\d+\.\d")
        if line is None:
            return None
        level = float(line.split()[1].replace("−", "-"))
        return level if level > above else None

    def listen(self, name):
        said = self.room("listen", "2", os.path.join(self.work, name))
        self.assertRegex(said, r"^heard 2\.0 s of the speakers: ")
        return wav_rms_db(os.path.join(self.work, name))

    def capture(self, position):
        # The wizard's ten-second countdown, then its sweeps; then the verdict.
        self.see(rf"^✓ {position} captured$")

    # --- the walk -------------------------------------------------------------------------------

    def test_a_fresh_run_measures_the_room_and_activates_a_profile_of_it(self):
        # Music on the computer, straight to the speakers while nothing is corrected.
        self.room("play")
        before = self.listen("before.wav")
        self.assertAlmostEqual(before, -24.2, delta=1.0)

        self.see("^Welcome to Sonmerith$")
        self.click("+ Create Your First Profile")
        node = until("the Room choice", lambda: self.window.find("push button", prefix="Room "), window=self.window)
        self.window.press(node)
        self.click("Skip →")
        self.see("^Place your mic$")
        self.click("Start →")

        self.see("^Pick your interface$")
        self.choose("Output (to speakers)", "USB Audio")
        self.choose("Input (mic)", "USB Audio")
        self.see("^✓ Ready$")
        self.click("Next →")

        self.see("^Mic \\+ calibration$")
        self.click("Behringer ECM8000", "toggle button")
        self.click("Use typical curve")
        self.click("Next →")

        # The microphone hears the room's hiss only: the meter stays down until it is tapped.
        self.see("^Tap the mic — the meter should jump\\.$")
        hiss = until("the meter's first readings", lambda: self.level(above=-100), 60, self.window)
        self.assertLess(hiss, -70)
        self.assertIsNone(self.window.shows("^✓ Mic heard$"))
        self.assertFalse(self.window.enabled(self.window.find("push button", "Next →")))
        # A person whose tap the meter missed taps again.
        for taps in range(1, 4):
            self.room("tap")
            if until_or_none(lambda: self.window.shows("^✓ Mic heard$"), 10):
                break
        else:
            self.see("^✓ Mic heard$", 1)
        print(f"room walk: the mic heard after {taps} tap(s)", file=sys.stderr)
        self.click("Next →")

        self.see("^Channel test$")
        self.click("▶ Play Left")
        for yes in until("the two Yes answers", lambda: self.window.find_all("toggle button", "Yes"), window=self.window):
            self.window.press(yes)
        self.click("Next →")
        self.see("^Monitor volume$")
        self.click("Next →")

        # The pink noise reaches the microphone well below the band; the preamp brings it in.
        self.see("^Mic input gain$")
        low = until("the pink noise at the microphone", lambda: self.level(above=-60), 60, self.window)
        self.assertLess(low, -30)
        self.room("gain", "17")
        self.see(r"✓ in target zone$", 30)
        # Next unlocks itself once the level has held in the band for 3 s.
        self.click("Next →")

        # Where the rig has it, the microphone stands 17.2 cm left of the sweet spot.
        self.see("^Centre your mic$")
        self.see("^Move mic right by 17\\.2 cm")
        self.room("move", "centre")
        self.see(r"^✓ in position \(0\.00 cm\)")
        self.see("^Capturing P1")
        self.capture("P1")

        self.click("Next → P2")
        self.see("^Move mic left by 10\\.0 cm")
        self.room("move", "left")
        self.see("^Capturing P2")
        self.capture("P2")

        self.click("Next → P3")
        self.see("^Move mic right by 20\\.0 cm")
        self.room("move", "right")
        self.see("^Capturing P3")
        self.capture("P3")

        self.click("Continue to qualification →")
        self.see("^Measurement quality$")
        self.see(r" · 0\.\d\d confidence$")
        self.click("Continue →")

        self.see("^Configure Correction$")
        self.window.press(until("the Create Correction button",
                                lambda: self.window.find("push button", prefix="Create Correction"), window=self.window))
        self.see("^Name this profile$")
        self.click("Create Correction")
        self.see("^Frequency Response — Before vs After$")
        self.click("Activate Profile →")

        # The Control Surface asks where the corrected sound goes; choosing the speakers engages.
        self.see("^OUTPUT DEVICE$")
        if not self.shown_item("Built-in Output"):
            self.click("Choose output", "combo box")
        self.window.press(until("the Built-in Output choice", lambda: self.shown_item("Built-in Output"),
                                window=self.window))
        until("the correction to be live", lambda: self.window.find("toggle button", prefix="Live"), window=self.window)
        default = subprocess.run([AUDIOCHECK, "--default-output-uid"], env={**os.environ, "HOME": self.home},
                                 capture_output=True, text=True, timeout=60)
        self.assertEqual(default.stdout.strip(), "sonmerith.audio")

        # The music now goes through the correction made from the three captures, at the level
        # the Control Surface shows (5, Balanced); at 10 it is another correction again.
        balanced = self.listen("balanced.wav")
        self.assertGreater(abs(balanced - before), 1.0, f"before {before:.2f} dBFS, corrected {balanced:.2f} dBFS")
        self.click("Intensity 10 FULL", "toggle button")
        full = until("the level-10 correction to be heard",
                     lambda: (lambda heard: heard if abs(heard - balanced) > 1.0 else None)(self.listen("full.wav")),
                     120, self.window)
        self.assertNotAlmostEqual(full, balanced, delta=1.0)
        profiles = os.path.join(self.home, "Library", "Application Support", "Sonmerith", "profiles")
        self.assertTrue([f for f in os.listdir(profiles) if f.endswith(".sonmerith")], os.listdir(profiles))

    def shown_item(self, name):
        # The current choice is a radio item, the others plain ones.
        item = self.window.find("menu item", name) or self.window.find("radio menu item", name)
        if item is None:
            return None
        box = item.get_extents(Atspi.CoordType.SCREEN)
        return item if box.width > 0 and box.height > 0 else None


if __name__ == "__main__":
    RUN_SCRIPT, PROGRAM, ROOM, AUDIOCHECK = (os.path.abspath(a) for a in sys.argv[1:5])
    unittest.main(argv=sys.argv[:1], verbosity=2)
