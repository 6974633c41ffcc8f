"""Where the sidecar keeps files: the program's data directory ($HOME/Library/Application
Support/Sonmerith, HOME taken unchanged, "." without it) and the profiles folder
(SONMERITH_PROFILES_DIR, else the data directory's "profiles")."""

import itertools
import os
import pathlib

_temporary_names = itertools.count()


def base_dir():
    return pathlib.Path(os.environ.get("HOME", ".")) / "Library" / "Application Support" / "Sonmerith"


def runtime_dir():
    return base_dir() / "runtime"


def catalog_dir():
    return base_dir() / "catalog"


def profiles_dir():
    explicit = os.environ.get("SONMERITH_PROFILES_DIR")
    if explicit:
        return pathlib.Path(explicit)
    return base_dir() / "profiles"


def profile_path(slug):
    """The profile file of a slug, or None when the slug could name anything outside the
    profiles folder. Routes only hand over decoded single path parts, but the check is kept
    here too so that no caller can make a path of outside text by mistake."""
    if not slug or slug.startswith(".") or any(c in slug for c in "/\\\0"):
        return None
    folder = profiles_dir()
    path = folder / f"{slug}.sonmerith"
    if path.parent != folder:
        return None
    return path


def write_atomic(folder, name, data):
    """Writes `data` to folder/name through a temporary file of this process and a rename, so a
    reader sees the old file or the whole new one. The folder is made when missing."""
    folder = pathlib.Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    temporary = folder / f"{name}.{os.getpid()}.{next(_temporary_names)}.tmp"
    try:
        temporary.write_bytes(data)
        os.replace(temporary, folder / name)
    except OSError:
        try:
            temporary.unlink()
        except OSError:
            pass
        raise
