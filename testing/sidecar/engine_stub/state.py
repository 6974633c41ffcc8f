"""What the server remembers between requests. Nothing is written to disk: a restarted sidecar
starts empty, as the real one does after a crash."""

import threading


class State:
    def __init__(self, nonce, port, modes):
        self.nonce = nonce
        self.port = port
        self.modes = modes
        self.lock = threading.Lock()
        # Presence as the program reads it: the app's active profile and one entry per
        # plug-in instance. Tests may replace it whole through PUT /test/presence.
        self.presence = {"app": {"active_profile": None, "intensity": None}, "plugins": []}

    def presence_copy(self):
        with self.lock:
            return {
                "app": dict(self.presence["app"]),
                "plugins": [dict(p) for p in self.presence["plugins"]],
            }

    def set_last_active(self, profile, intensity):
        with self.lock:
            self.presence["app"]["active_profile"] = profile
            self.presence["app"]["intensity"] = intensity

    def replace_presence(self, presence):
        with self.lock:
            self.presence = presence
