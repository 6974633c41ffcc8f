"""Generated profiles are real files: the test profile writer (`sonmerith_write_profile`, built
with the browser-test bridge) writes a ten-level gain ladder, the same files the browser suites
seed. It is named by SONMERITH_WRITE_PROFILE, else looked for in the dev build of this source
tree. The writer is run without a shell, on a temporary folder inside the profiles folder, and
its file is then renamed into place, so the profile list never sees half a file."""

import os
import pathlib
import shutil
import subprocess
import uuid

from . import data_dir

WRITER_ENV = "SONMERITH_WRITE_PROFILE"
SOURCE_ROOT = pathlib.Path(__file__).resolve().parents[3]
DEV_BUILD_WRITER = SOURCE_ROOT / "build" / "dev" / "testing" / "ui-bridge" / "sonmerith_write_profile"
WRITER_TIMEOUT_S = 60


class WriteFailed(Exception):
    pass


def writer_path():
    named = os.environ.get(WRITER_ENV)
    path = pathlib.Path(named) if named else DEV_BUILD_WRITER
    if not (path.is_file() and os.access(path, os.X_OK)):
        raise WriteFailed(f"the profile writer is not available ({WRITER_ENV} names no program: {path})")
    return path


def write(slug, room_name, target_curve, headphone_name=None):
    """Writes profiles/{slug}.sonmerith (replacing one of that name); answers its path."""
    final = data_dir.profile_path(slug)
    if final is None:
        raise WriteFailed("not a profile slug")
    writer = writer_path()
    arguments = [str(writer), "", slug, "--room", room_name, "--target", target_curve]
    if headphone_name is not None:
        arguments += ["--headphone", headphone_name]
    folder = data_dir.profiles_dir()
    scratch = folder / f".writing-{uuid.uuid4().hex}"
    try:
        scratch.mkdir(parents=True)
        arguments[1] = str(scratch)
        done = subprocess.run(arguments, stdin=subprocess.DEVNULL, capture_output=True, timeout=WRITER_TIMEOUT_S,
                              check=False)
        if done.returncode != 0:
            reason = done.stderr.decode("utf-8", "replace").strip() or f"exit status {done.returncode}"
            raise WriteFailed(f"the profile writer failed: {reason}")
        os.replace(scratch / f"{slug}.sonmerith", final)
    except (OSError, subprocess.SubprocessError) as failure:
        raise WriteFailed(f"could not write the profile: {failure}") from None
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    return final
