#!/usr/bin/python3
"""The install step's own apt invocation (scripts/install-deps-apt) run as a person runs it, at a
terminal: a package made here, whose maintainer scripts write to their standard output as many of
Debian's do, is installed through it under a pseudo-terminal. Judged: the step succeeds and dpkg
holds the package configured, its script having run to the end; the package is purged after.

It installs into the machine's own package database, so it needs root; run as a user it skips
(exit 77, which CTest reports as skipped) with one line saying so.

    install_deps_terminal_test.py <path to scripts/install-deps-apt>
"""

import os
import pty
import shutil
import subprocess
import sys
import tempfile
import unittest

STEP = None
PACKAGE = "sonmerith-terminal-probe"
SKIPPED = 77


def dpkg_status(package):
    result = subprocess.run(["dpkg-query", "-W", "-f=${Status}", package], capture_output=True, text=True)
    return result.stdout if result.returncode == 0 else "not installed"


def purge(package):
    # Forced, as a failed install can leave the package half-installed, which dpkg otherwise
    # refuses to remove; the package is this test's own.
    subprocess.run(["dpkg", "--purge", "--force-remove-reinstreq", package], stdin=subprocess.DEVNULL,
                   capture_output=True)


class InstallAtATerminal(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="sonmerith-terminal-probe-")
        # apt reads a local package as its unprivileged user when it can.
        os.chmod(self.dir, 0o755)
        self.addCleanup(shutil.rmtree, self.dir)
        purge(PACKAGE)
        self.addCleanup(purge, PACKAGE)

    def make_package(self):
        root = os.path.join(self.dir, "root")
        os.makedirs(os.path.join(root, "DEBIAN"))
        with open(os.path.join(root, "DEBIAN", "control"), "w") as f:
            f.write(f"Package: {PACKAGE}\nVersion: 1.0\nArchitecture: all\n"
                    "Maintainer: Sonmerith tests <tests@sonmerith.invalid>\n"
                    "Description: prints while it is configured, as fontconfig and python3 do\n")
        # set -e as in Debian's own scripts: a write that fails ends the script, and dpkg leaves
        # the package unconfigured. The mark is written last, so it is there only when every
        # line before it went through.
        self.mark = os.path.join(self.dir, "configured")
        scripts = {
            "preinst": "#!/bin/sh\nset -e\necho \"Preparing the probe ($1)\"\n",
            "postinst": ("#!/bin/sh\nset -e\nprintf 'Regenerating the probe... '\nprintf 'done.\\n'\n"
                         f"echo \"$1\" > {self.mark}\n"),
            "postrm": "#!/bin/sh\nset -e\necho \"Removing the probe ($1)\"\n",
        }
        for name, text in scripts.items():
            path = os.path.join(root, "DEBIAN", name)
            with open(path, "w") as f:
                f.write(text)
            os.chmod(path, 0o755)
        deb = os.path.join(self.dir, f"{PACKAGE}_1.0_all.deb")
        subprocess.run(["dpkg-deb", "--root-owner-group", "-b", root, deb], check=True, capture_output=True)
        return deb

    def run_at_a_terminal(self, *args):
        pid, fd = pty.fork()
        if pid == 0:
            os.execv(STEP, [STEP, *args])
        output = b""
        while True:
            try:
                chunk = os.read(fd, 4096)
            except OSError:  # EIO once the terminal's last writer is gone
                break
            if not chunk:
                break
            output += chunk
        os.close(fd)
        _, status = os.waitpid(pid, 0)
        return os.waitstatus_to_exitcode(status), output.decode(errors="replace")

    def test_a_package_whose_scripts_print_ends_configured(self):
        deb = self.make_package()
        code, output = self.run_at_a_terminal(deb)
        self.assertEqual(code, 0, output)
        self.assertEqual(dpkg_status(PACKAGE), "install ok installed", output)
        with open(self.mark) as f:
            self.assertEqual(f.read(), "configure\n", "the maintainer script ran to its end")
        audit = subprocess.run(["dpkg", "--audit", PACKAGE], capture_output=True, text=True)
        self.assertEqual(audit.stdout, "")


if __name__ == "__main__":
    STEP = os.path.realpath(sys.argv.pop(1))
    if os.geteuid() != 0:
        print("install step at a terminal: skipped, as it installs a package of its own and so needs root")
        sys.exit(SKIPPED)
    unittest.main()
