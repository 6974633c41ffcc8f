#!/usr/bin/python3
"""scripts/install-deps on a machine as the cases describe it: stand-ins for node, npm, dpkg-query,
dpkg, apt-get, apt-cache, id and sudo (which, like the real one, passes on no environment) on a
PATH that holds nothing else of Node.js. Judged: what reaches apt-get, and with which
environment, the exit code, and the one line that says what was found, what is needed and how to
get it when the web front end's tools could not run; the progress it shows while apt works, what
it does about packages a failure left unpacked, and that it leaves no temporary file behind
however it ends.

    install_deps_test.py <path to scripts/install-deps>
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SCRIPT = None

# What the script runs besides the stand-ins, taken from this machine.
TOOLS = ("bash", "sed", "awk", "sort", "head", "mktemp", "cmp", "dirname", "cat", "rm", "cp", "grep", "env", "tr")

STOP = ("the web front end needs Node.js 18.18 or newer: install one (on Debian 12 or later: "
        "apt-get install nodejs npm) and put it first on the PATH")

STAND_INS = {
    # Every package is installed but those the case names. Asked with no names, it lists what
    # dpkg holds part of the way: what the last apt-get left unpacked, until dpkg configured it.
    "dpkg-query": """#!/bin/bash
if [ "$#" -eq 2 ]; then
  [ -f "$STAND_IN_LOG.unpacked" ] && sed 's/^/iU /' "$STAND_IN_LOG.unpacked"
  exit 0
fi
for p in "$@"; do
  case "$p" in -*) continue ;; esac
  [[ " $STAND_IN_MISSING " == *" $p "* ]] || echo "$p install ok installed"
done
""",
    # apt-get says what the case gives it to say when installing, its status lines on the
    # descriptor it was given for them and the rest on standard output, and fails at the step
    # named, leaving unpacked what the case says.
    "apt-get": """#!/bin/bash
echo "apt-get $* [DEBIAN_FRONTEND=${DEBIAN_FRONTEND-}]" >>"$STAND_IN_LOG"
status=
for a in "$@"; do case "$a" in APT::Status-Fd=*) status=${a#*=} ;; esac; done
if [ "$1" = install ]; then
  printf '%b' "$STAND_IN_APT_SAYS" | while IFS= read -r line; do
    case "$line" in
      dlstatus:*|pmstatus:*) [ -n "$status" ] && echo "$line" >&"$status" ;;
      *) echo "$line" ;;
    esac
  done
fi
if [ "$1" = "$STAND_IN_APT_FAILS" ]; then
  [ -n "$STAND_IN_UNPACKED" ] && tr ' ' '\\n' <<<"$STAND_IN_UNPACKED" >"$STAND_IN_LOG.unpacked"
  echo "E: $1 went wrong" >&2
  exit 100
fi
exit 0
""",
    "dpkg": """#!/bin/sh
echo "dpkg $*" >>"$STAND_IN_LOG"
[ -n "$STAND_IN_DPKG_FAILS" ] && exit 1
rm -f "$STAND_IN_LOG.unpacked"
""",
    # The nodejs the case offers, and the fuzz clangs it names as offered.
    "apt-cache": """#!/bin/bash
echo "apt-cache $*" >>"$STAND_IN_LOG"
for p in "${@:2}"; do
  if [ "$p" = nodejs ]; then
    printf 'nodejs:\\n  Installed: (none)\\n  Candidate: %s\\n' "$STAND_IN_CANDIDATE"
  elif [[ " $STAND_IN_OFFERED " == *" $p "* ]]; then
    printf '%s:\\n  Installed: (none)\\n  Candidate: 1:1.0-1\\n' "$p"
  fi
done
""",
    "id": '#!/bin/sh\necho "$STAND_IN_UID"\n',
    # Like sudo's env_reset: the command sees only PATH and the stand-ins' own settings.
    "sudo": """#!/bin/bash
echo "sudo $1" >>"$STAND_IN_LOG"
mapfile -t keep < <(env | grep '^STAND_IN_')
exec env -i PATH="$PATH" "${keep[@]}" "$@"
""",
}


INSTALL = ("apt-get install -y -qq --no-install-recommends -o APT::Status-Fd=3 -o Dpkg::Use-Pty=0 "
           "-o DPkg::Lock::Timeout=300 -o Dpkg::Options::=--force-confdef -o Dpkg::Options::=--force-confold ")
NONINTERACTIVE = " [DEBIAN_FRONTEND=noninteractive]"
UPDATE = "apt-get update -qq" + NONINTERACTIVE
FUZZ_CLANGS = "clang-19 libclang-rt-19-dev clang-18 libclang-rt-18-dev clang-17 libclang-rt-17-dev clang-16 libclang-rt-16-dev"


class Machine:
    def __init__(self, node=None, npm=True, missing="", candidate="(none)", apt_says="", apt_fails="-",
                 uid=1000, offered="", unpacked="", dpkg_fails=""):
        self.dir = tempfile.mkdtemp(prefix="sonmerith-install-deps-")
        self.tmp = os.path.join(self.dir, "tmp")
        os.makedirs(self.tmp)
        self.bin = os.path.join(self.dir, "bin")
        os.makedirs(self.bin)
        # The script's own folder beside an empty web front end: nothing to install there.
        os.makedirs(os.path.join(self.dir, "clone", "scripts"))
        os.makedirs(os.path.join(self.dir, "clone", "web"))
        self.script = os.path.join(self.dir, "clone", "scripts", "install-deps")
        shutil.copy(SCRIPT, self.script)
        step = os.path.join(os.path.dirname(SCRIPT), "install-deps-apt")
        if os.path.exists(step):
            shutil.copy(step, os.path.dirname(self.script))
        for tool in TOOLS:
            os.symlink(shutil.which(tool), os.path.join(self.bin, tool))
        stand_ins = dict(STAND_INS)
        if node:
            stand_ins["node"] = f"#!/bin/sh\necho v{node}\n"
        if npm:
            stand_ins["npm"] = "#!/bin/sh\necho 9.2.0\n"
        for name, text in stand_ins.items():
            path = os.path.join(self.bin, name)
            with open(path, "w") as f:
                f.write(text)
            os.chmod(path, 0o755)
        self.log = os.path.join(self.dir, "calls.log")
        self.env = {"PATH": self.bin, "HOME": self.dir, "STAND_IN_LOG": self.log,
                    "STAND_IN_MISSING": missing, "STAND_IN_CANDIDATE": candidate, "TMPDIR": self.tmp,
                    "STAND_IN_APT_SAYS": apt_says, "STAND_IN_APT_FAILS": apt_fails, "STAND_IN_UID": str(uid),
                    "STAND_IN_OFFERED": offered, "STAND_IN_UNPACKED": unpacked, "STAND_IN_DPKG_FAILS": dpkg_fails}

    def run(self):
        result = subprocess.run([self.script], env=self.env, capture_output=True, text=True, timeout=60)
        calls = []
        if os.path.exists(self.log):
            with open(self.log) as f:
                # Through sudo or not is judged on its own below.
                calls = f.read().splitlines()
        self.sudo = [c for c in calls if c.startswith("sudo ")]
        return result, [c for c in calls if not c.startswith("sudo ")]

    def close(self):
        shutil.rmtree(self.dir)


class InstallDeps(unittest.TestCase):
    def case(self, **machine):
        m = Machine(**machine)
        self.addCleanup(m.close)
        result, calls = m.run()
        self.assertEqual(os.listdir(m.tmp), [], "no temporary file is left behind")
        return m, result, calls

    def test_a_node_too_old_stops_at_once_saying_what_it_needs(self):
        for version in ("16.20.2", "18.17.1"):
            with self.subTest(version):
                m, result, calls = self.case(node=version, missing="xvfb")
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stdout, "")
                self.assertEqual(result.stderr,
                                 f"install-deps: found Node.js {version} at {m.bin}/node; {STOP}\n")
                self.assertEqual(calls, [], "nothing was asked of apt before the stop")

    def test_without_node_it_comes_from_the_distribution_when_new_enough(self):
        for offered in ("18.20.4+dfsg-1~deb12u3", "20.19.2+dfsg-1"):
            with self.subTest(offered):
                _, result, calls = self.case(node=None, npm=False, missing="xvfb nodejs npm", candidate=offered)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(calls[0], UPDATE)
                self.assertEqual(calls[1], "apt-cache policy nodejs")
                self.assertEqual(calls[2], INSTALL + "xvfb nodejs npm" + NONINTERACTIVE)
                self.assertEqual(len(calls), 3)

    def test_without_node_an_old_or_absent_distribution_package_stops_before_installing(self):
        cases = [
            ("12.22.12~dfsg-1~deb11u4", "found no Node.js on the PATH, and this distribution offers only 12.22.12"),
            ("1:16.20.2-1", "found no Node.js on the PATH, and this distribution offers only 16.20.2"),
            ("(none)", "found no Node.js on the PATH and none in this distribution"),
        ]
        for offered, found in cases:
            with self.subTest(offered):
                _, result, calls = self.case(node=None, npm=False, missing="xvfb nodejs npm", candidate=offered)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stderr, f"install-deps: {found}; {STOP}\n")
                self.assertEqual(calls, [UPDATE, "apt-cache policy nodejs"])

    def test_a_new_enough_node_is_used_as_it_is(self):
        _, result, calls = self.case(node="20.20.2", missing="")
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, "", ""))
        self.assertEqual(calls, [], "nothing missing, nothing asked")
        _, result, calls = self.case(node="18.20.4", npm=False, missing="npm")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(calls, [UPDATE, INSTALL + "npm" + NONINTERACTIVE])

    def test_it_shows_how_far_apt_has_come_and_what_it_said_when_it_failed(self):
        says = "".join(f"dlstatus:{n}:{p}:Retrieving file {n}\\n" for n, p in ((1, 0.0), (2, 5.5), (3, 31.2), (4, 99.0)))
        says += "Selecting previously unselected package xvfb.\\n"
        says += "".join(f"pmstatus:xvfb:{p}:Installing xvfb\\n" for p in (0.0, 50.0, 100.0))
        _, result, _ = self.case(node="20.20.2", missing="xvfb", apt_says=says)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout.splitlines(), [
            "install-deps: updating the package lists", "installing: xvfb",
            "install-deps: downloading: 0%", "install-deps: downloading: 30%", "install-deps: downloading: 90%",
            "install-deps: installing: 0%", "install-deps: installing: 50%", "install-deps: installing: 100%",
            "install-deps: installed 1 packages"])
        _, result, _ = self.case(node="20.20.2", missing="xvfb", apt_says=says, apt_fails="install")
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stdout.splitlines()[-2:],
                         ["Selecting previously unselected package xvfb.", "E: install went wrong"])

    def test_a_failed_update_shows_apt_s_words_and_stops(self):
        _, result, calls = self.case(node="20.20.2", missing="xvfb", apt_fails="update")
        self.assertEqual((result.returncode, result.stdout),
                         (1, "install-deps: updating the package lists\nE: update went wrong\n"))
        self.assertEqual(calls, [UPDATE])

    def test_apt_is_told_not_to_ask_as_root_and_through_sudo(self):
        for uid, through_sudo in ((0, []), (1000, ["sudo env", "sudo env"])):
            with self.subTest(uid=uid):
                m, result, calls = self.case(node="20.20.2", missing="xvfb", uid=uid)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(calls, [UPDATE, INSTALL + "xvfb" + NONINTERACTIVE])
                self.assertEqual(m.sudo, through_sudo)

    def test_make_fuzz_gets_the_newest_clang_offered_with_its_libfuzzer(self):
        # 18 is offered without its libFuzzer, so 17 is the newest that builds a fuzz target.
        _, result, calls = self.case(node="20.20.2", missing=FUZZ_CLANGS,
                                     offered="clang-18 clang-17 libclang-rt-17-dev clang-16 libclang-rt-16-dev")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(calls, [UPDATE, "apt-cache policy " + FUZZ_CLANGS,
                                 INSTALL + "clang-17 libclang-rt-17-dev" + NONINTERACTIVE])
        self.assertIn("installing: clang-17 libclang-rt-17-dev", result.stdout)

    def test_an_installed_fuzz_clang_is_kept_and_none_offered_stops(self):
        installed_16 = FUZZ_CLANGS.replace("clang-16 libclang-rt-16-dev", "")
        _, result, calls = self.case(node="20.20.2", missing=installed_16, offered="clang-19 libclang-rt-19-dev")
        self.assertEqual((result.returncode, result.stdout, calls), (0, "", []))
        _, result, calls = self.case(node="20.20.2", missing="xvfb " + FUZZ_CLANGS, offered="clang-19")
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr, "install-deps: this distribution offers none of clang-19 18 17 16 with its "
                         "libclang-rt-N-dev (make fuzz's libFuzzer); Debian 12 and 13 do\n")
        self.assertEqual(calls, [UPDATE, "apt-cache policy " + FUZZ_CLANGS])

    def test_what_a_failure_left_unpacked_is_configured_or_named(self):
        configure = "dpkg --configure fontconfig python3"
        _, result, calls = self.case(node="20.20.2", missing="xvfb", apt_fails="install", unpacked="fontconfig python3")
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stdout.splitlines()[-1],
                         "install-deps: configuring what this run left unpacked: fontconfig python3")
        self.assertEqual(calls[-1], configure)
        _, result, calls = self.case(node="20.20.2", missing="xvfb", apt_fails="install", unpacked="fontconfig python3",
                                     dpkg_fails="yes")
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stdout.splitlines()[-1],
                         "install-deps: left unpacked but not configured: fontconfig python3; once the cause above "
                         "is mended, 'sudo dpkg --configure -a' finishes them")
        self.assertEqual(calls[-1], configure)


if __name__ == "__main__":
    SCRIPT = os.path.realpath(sys.argv.pop(1))
    unittest.main()
