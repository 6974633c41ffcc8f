#!/usr/bin/python3
"""The Makefile's front door: a bare make prints the same list as make help instead of starting
a long run, and that list has one line for every target the Makefile declares, no more.

    make_help_test.py <path to the Makefile>
"""

import re
import subprocess
import sys
import unittest

MAKEFILE = None


def make(*arguments):
    result = subprocess.run(["make", "--no-print-directory", "-s", "-f", MAKEFILE, *arguments],
                            capture_output=True, text=True, timeout=60,
                            env={"PATH": "/usr/bin:/bin", "LC_ALL": "C"})
    return result


def declared_targets():
    """Every phony target, from make's own database."""
    database = subprocess.run(["make", "-pRrq", "-f", MAKEFILE, ":"], capture_output=True, text=True,
                              timeout=60, env={"PATH": "/usr/bin:/bin", "LC_ALL": "C"}).stdout
    phony = [line for line in database.splitlines() if line.startswith(".PHONY:")]
    assert len(phony) == 1, phony
    return set(phony[0][len(".PHONY:"):].split())


class MakeHelp(unittest.TestCase):
    def test_a_bare_make_prints_the_help(self):
        # What a bare make would do, asked without doing it: the help's recipe and nothing else.
        self.assertEqual(make("-n").stdout, make("-n", "help").stdout)
        help_text = make("help")
        self.assertEqual(help_text.returncode, 0, help_text.stderr)
        bare = make()
        self.assertEqual((bare.returncode, bare.stdout, bare.stderr), (0, help_text.stdout, ""))

    def test_every_target_has_one_line(self):
        lines = make("help").stdout.splitlines()
        self.assertEqual(lines[0], "Targets:")
        listed = []
        for line in lines[1:]:
            entry = re.fullmatch(r"  ([a-z][a-z-]*) +\S.*", line)
            self.assertIsNotNone(entry, f"not a target's line: {line!r}")
            listed.append(entry.group(1))
        self.assertEqual(len(listed), len(set(listed)), "a target listed twice")
        self.assertEqual(set(listed), declared_targets())


if __name__ == "__main__":
    MAKEFILE = sys.argv.pop(1)
    unittest.main()
