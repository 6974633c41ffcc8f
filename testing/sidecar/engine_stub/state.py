"""What the server remembers between requests. Capture sessions, profile settings, the mic
library and the presence report live in memory: a restarted sidecar starts without them. The
last active profile is kept in the data directory's runtime/last_active.json, which the program
reads at its next start, and profile deletes remove the real files."""

import copy
import threading


def default_seeds():
    """What the control interface's seed can script; reset brings these back."""
    return {
        # Presence keys that replace the computed ones: dot, plugins, plugin_count, message.
        "presence": {},
        # slug -> {"status": 404 or 409 (or any), "detail": text}: the next deletes of that slug.
        "delete": {},
        # Analysis session ids that exist besides the capture sessions and the ones the profile
        # files name; "missing_sessions" hides ids that would otherwise exist.
        "sessions": [],
        "missing_sessions": [],
        # Slugs whose response answers 404 "not found" whatever their metadata says.
        "missing_responses": [],
        # The known microphones (None: the built-in list) and the library: None (empty),
        # "unreadable", or an entry object.
        "mics": None,
        "mic_library": None,
        # The bundled catalog: {"version", "entry_count"} (None: the built-in values).
        "bundled_catalog": None,
        # A fixed qualification answer for every session (None: computed from the captures).
        "qualify": None,
        # Analysis sessions by id: each record's keys replace those of the default qualified
        # room session of six measurements (sessions.default_record). Seeding installs them.
        "session_records": {},
        # What an uploaded session file yields: measurement names, or whole measurement objects
        # (None: L_P1, R_P1, L-P2, R P2, P3L, P3_R).
        "import_measurements": None,
        # The capture-geometry warnings of every assignment answer.
        "timing_warnings": [],
        # How a correction run paces itself: "level_ms" per level (100), and "hold_at_level"
        # with "hold" (a name for POST /test/ui/release) to park the run at one level;
        # "labels": the progress label of each level (empty texts when absent).
        "correct_run": {},
        # The custom target library: a list of stored targets (each with its slug). Seeding
        # replaces the library.
        "custom_targets": [],
        # The headphone catalog: a number of rows (a family of three versions first, one entry
        # whose drawing is missing) or a list of entries (None: 12 rows).
        "headphones": None,
    }


# Seeds that install records into the live stores (name -> function(state, value)); the area
# modules register theirs.
SEED_INSTALLERS = {}


class State:
    def __init__(self, nonce, port, modes):
        self.nonce = nonce
        self.port = port
        self.modes = modes
        self.lock = threading.Lock()
        # Presence as the program reads it: the app's active profile and one entry per
        # plug-in instance. Tests may replace it whole through PUT /test/presence.
        self.presence = {"app": {"active_profile": None, "intensity": None}, "plugins": []}
        self.seeds = default_seeds()
        self.capture_sessions = {}   # id -> capture session record (capture_session.py)
        self.profile_settings = {}   # slug -> {"bypass_trim_db": dB}
        self.analysis_sessions = {}  # id -> analysis session record (sessions.py), in creation order
        self.custom_targets = {}     # slug -> stored custom target (targets.py), in creation order
        self.imported_headphones = {}  # id -> catalog entry made from an imported measurement
        # slug -> session id of the room profiles generated here (the writer's files do not name it)
        self.generated_profile_sessions = {}

    def presence_copy(self):
        with self.lock:
            # A replaced report may lack either key; it reads as nothing loaded.
            app = self.presence.get("app")
            plugins = self.presence.get("plugins")
            return {
                "app": dict(app) if isinstance(app, dict) else {"active_profile": None, "intensity": None},
                "plugins": [dict(p) for p in plugins if isinstance(p, dict)] if isinstance(plugins, list) else [],
            }

    def set_last_active(self, profile, intensity):
        with self.lock:
            self.presence["app"]["active_profile"] = profile
            self.presence["app"]["intensity"] = intensity

    def replace_presence(self, presence):
        with self.lock:
            self.presence = presence

    def seed(self, values):
        """Sets the seeds named in `values` when every one is known and of its kind (an object
        where an object is kept, a list where a list is); returns the refused names."""
        defaults = default_seeds()
        refused = [name for name, value in values.items()
                   if name not in defaults
                   or (defaults[name] is not None and not isinstance(value, type(defaults[name])))]
        if refused:
            return refused
        with self.lock:
            for name, value in values.items():
                self.seeds[name] = copy.deepcopy(value)
        for name, value in values.items():
            if name in SEED_INSTALLERS:
                SEED_INSTALLERS[name](self, copy.deepcopy(value))
        return []

    def seed_value(self, name):
        with self.lock:
            return copy.deepcopy(self.seeds[name])

    def reset_seeds(self):
        with self.lock:
            self.seeds = default_seeds()
            self.presence = {"app": {"active_profile": None, "intensity": None}, "plugins": []}
            # What the routes built from seeds or uploads goes too, so the next case starts clean.
            self.analysis_sessions = {}
            self.custom_targets = {}
            self.imported_headphones = {}

    def take_scripted_delete(self, slug):
        with self.lock:
            return self.seeds["delete"].pop(slug, None)
