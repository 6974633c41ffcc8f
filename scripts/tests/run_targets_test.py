#!/usr/bin/python3
"""What `make run` builds is enough to make profiles: a clone whose build tree holds only the
outputs of scripts/run-targets (what building them makes, as ninja lists it), and the stand-in
sidecar of that clone, started as the program starts it, makes a headphone profile and a room
profile through its profile writer, found where the sidecar looks for it.

    run_targets_test.py <source root> <dev build tree> [the targets' files…]

The targets' files are named only so that `make check` builds them first.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE = BUILD = None


def run_targets():
    with open(os.path.join(SOURCE, "scripts", "run-targets")) as f:
        return [line.strip() for line in f if line.strip() and not line.startswith("#")]


def ninja(*arguments):
    return subprocess.run(["ninja", "-C", BUILD, "-t", *arguments], capture_output=True, text=True,
                          check=True).stdout


def outputs_of(targets):
    """The files in the build tree that building `targets` makes (or keeps), as ninja lists them:
    what each target names (a target is a phony for its program), and everything those need."""
    listed = ninja("inputs", *targets).split()
    for target in targets:
        query = ninja("query", target).splitlines()
        inputs = query[query.index("  input: phony") + 1:query.index("  outputs:")]
        listed += [line.strip() for line in inputs]
    made = set()
    for name in listed:
        path = os.path.normpath(os.path.join(BUILD, name))
        if path.startswith(BUILD + os.sep) and os.path.isfile(path):
            made.add(os.path.relpath(path, BUILD))
    return made


class MakeRunsBuild(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="sonmerith-run-targets-")
        self.addCleanup(shutil.rmtree, self.root)
        # The clone: the sidecar and its suites' harness as files of its own (the sidecar finds
        # the dev build beside its own source), and a build tree of the run's outputs only.
        clone = os.path.join(self.root, "clone")
        shutil.copytree(os.path.join(SOURCE, "testing", "sidecar"), os.path.join(clone, "testing", "sidecar"),
                        ignore=shutil.ignore_patterns("__pycache__"))
        self.made = outputs_of(run_targets())
        for relative in self.made:
            linked = os.path.join(clone, "build", "dev", relative)
            os.makedirs(os.path.dirname(linked), exist_ok=True)
            os.symlink(os.path.join(BUILD, relative), linked)
        # The sidecar as make run starts it: the writer is not named, it is looked for.
        os.environ.pop("SONMERITH_WRITE_PROFILE", None)
        sys.path.insert(0, os.path.join(clone, "testing", "sidecar", "tests"))
        self.addCleanup(sys.path.pop, 0)
        import harness
        self.harness = harness
        self.sidecar = harness.Sidecar()
        self.addCleanup(self.sidecar.close)

    def test_a_headphone_profile_and_a_room_profile_are_made(self):
        self.assertIn("src/app/sonmerith", self.made)
        self.assertEqual(self.sidecar.json("/api/v1/headphones/acme-one-standard/generate", "POST",
                                           {"target": "studio", "blend": 0.2}),
                         (200, {"profile_filename": "acme_one_studio.sonmerith", "profile_name": "Acme One · Studio"}))

        self.sidecar.control("seed", {"session_records": {"s1": {}}, "correct_run": {"level_ms": 0}})
        self.assertEqual(self.sidecar.json("/api/v1/sessions/s1/target", "PUT", {"target_name": "harman"})[0], 200)
        status, answer = self.sidecar.json("/api/v1/sessions/s1/correct", "POST", {
            "filter_engine": "autonomous", "room_blend": 0.4, "speaker_lf_hz": 30, "boost_limit_db": 6,
            "cut_limit_db": 20, "correction_mode": "studio_balanced", "no_excess_phase": True,
            "apply_polarity_correction": False, "apply_delay_correction": False, "profile_name": "Den"})
        self.assertEqual((status, answer.get("sonmerith_filename")), (200, "den.sonmerith"), answer)

        kinds = {}
        for name in sorted(os.listdir(self.sidecar.profiles)):
            meta = self.harness.read_profile_meta(os.path.join(self.sidecar.profiles, name))
            kinds[name] = (meta["deployment_profile"], meta["num_levels"])
        self.assertEqual(kinds, {"acme_one_studio.sonmerith": ("headphone", 10), "den.sonmerith": ("tracking", 10)})


if __name__ == "__main__":
    SOURCE = os.path.realpath(sys.argv.pop(1))
    BUILD = os.path.realpath(sys.argv.pop(1))
    unittest.main(argv=sys.argv[:1])
