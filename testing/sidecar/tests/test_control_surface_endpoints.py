"""The test sidecar's endpoints behind the Control Surface and its Settings dialog: presence and
the last-active file, profile delete, settings and response curves, sessions, the mic library
and the headphone catalog status. Real processes, real HTTP, real files."""

import hashlib
import json
import os
import re
import threading
import time
import unittest

from harness import Sidecar

ROOM_A = {"room_name": "Room A", "target_curve": "harman-like", "session_id": "sess-a", "levels": [{"level": 5}]}
HEADPHONE = {"room_name": "Acme One", "target_curve": "warm", "deployment_profile": "headphone"}


class Presence(unittest.TestCase):
    def setUp(self):
        self.sidecar = Sidecar()

    def tearDown(self):
        self.sidecar.close()

    def test_the_report_follows_app_state_and_the_seeded_plugins(self):
        self.assertEqual(self.sidecar.json("/api/v1/presence"), (200, {
            "dot": "grey", "app": {"active_profile": None, "intensity": None}, "plugins": [],
            "plugin_count": 0, "message": ""}))
        status, _ = self.sidecar.json("/api/v1/presence/app-state", "POST", {"active_profile": "room_a.sonmerith", "intensity": 4})
        self.assertEqual(status, 200)
        cases = [
            ([{"active_profile": "room_a.sonmerith"}], "green"),
            ([{"active_profile": "room_a.sonmerith"}, {"active_profile": ""}], "green"),
            ([{"active_profile": "x.sonmerith"}], "amber"),
        ]
        for plugins, dot in cases:
            with self.subTest(plugins=plugins):
                self.sidecar.control("seed", {"presence": {"plugins": plugins}})
                _, report = self.sidecar.json("/api/v1/presence")
                self.assertEqual((report["dot"], report["plugins"], report["plugin_count"]), (dot, plugins, len(plugins)))
                self.assertEqual(report["app"], {"active_profile": "room_a.sonmerith", "intensity": 4})
        self.sidecar.control("seed", {"presence": {"dot": "amber", "message": "Plugin mismatch", "plugins": []}})
        _, report = self.sidecar.json("/api/v1/presence")
        self.assertEqual((report["dot"], report["message"], report["plugin_count"]), ("amber", "Plugin mismatch", 0))
        self.sidecar.control("reset")
        self.assertEqual(self.sidecar.json("/api/v1/presence")[1]["dot"], "grey")
        for seed in ({"presense": {}}, {"presence": []}, {"sessions": "s1"}):
            with self.subTest(seed=seed):
                self.assertEqual(self.sidecar.call("/test/ui/seed", "POST", seed)[0], 400)
        self.assertEqual(self.sidecar.json("/api/v1/presence")[1]["dot"], "grey")

    def test_app_state_refuses_what_is_not_a_profile_file_or_level(self):
        for body in ({"active_profile": "../x.sonmerith", "intensity": 3}, {"active_profile": "x.sonmerith", "intensity": 0},
                     {"active_profile": "x", "intensity": 3}, {"active_profile": None, "intensity": 3}):
            with self.subTest(body=body):
                self.assertEqual(self.sidecar.json("/api/v1/presence/app-state", "POST", body)[0], 400)
        self.assertEqual(self.sidecar.json("/api/v1/presence/app-state", "POST", {"active_profile": "", "intensity": 3})[0], 200)


class LastActiveFile(unittest.TestCase):
    def setUp(self):
        self.sidecar = Sidecar()
        self.runtime = os.path.join(self.sidecar.data, "runtime")
        self.file = os.path.join(self.runtime, "last_active.json")

    def tearDown(self):
        self.sidecar.close()

    def test_a_post_writes_the_record_in_the_programs_format(self):
        self.assertEqual(self.sidecar.json("/api/v1/presence/last-active"), (200, {"profile": None, "intensity": None}))
        before_ms = time.time_ns() // 1_000_000
        self.assertEqual(self.sidecar.json("/api/v1/presence/last-active", "POST", {"intensity": 7, "profile": "room_b.sonmerith"})[0], 200)
        after_ms = time.time_ns() // 1_000_000
        with open(self.file, "rb") as f:
            data = f.read()
        match = re.fullmatch(rb'\{"intensity":7,"profile":"room_b\.sonmerith","schema_version":1,"ts_epoch_ms":(\d+)\}', data)
        self.assertIsNotNone(match, data)
        self.assertTrue(before_ms <= int(match.group(1)) <= after_ms)
        self.assertEqual(os.listdir(self.runtime), ["last_active.json"])  # no temporary file left
        self.assertEqual(self.sidecar.json("/api/v1/presence/last-active"), (200, {"profile": "room_b.sonmerith", "intensity": 7}))

        self.sidecar.json("/api/v1/presence/last-active", "POST", {"intensity": 2, "profile": "Büro \"1\".sonmerith"})
        with open(self.file, "rb") as f:
            self.assertTrue(f.read().startswith('{"intensity":2,"profile":"Büro \\"1\\".sonmerith","schema_version":1,'.encode()))

    def test_a_record_written_by_the_tray_is_read_back_and_refusals_leave_the_file(self):
        os.makedirs(self.runtime)
        with open(self.file, "w") as f:
            f.write('{"intensity":3,"profile":"room_a.sonmerith","schema_version":1,"ts_epoch_ms":5}')
        self.assertEqual(self.sidecar.json("/api/v1/presence/last-active")[1], {"profile": "room_a.sonmerith", "intensity": 3})
        for profile in ("../evil.sonmerith", "a/b.sonmerith", ".sonmerith", "room_a"):
            with self.subTest(profile=profile):
                self.assertEqual(self.sidecar.json("/api/v1/presence/last-active", "POST", {"intensity": 5, "profile": profile})[0], 400)
        with open(self.file) as f:
            self.assertIn('"profile":"room_a.sonmerith"', f.read())


class ProfileEndpoints(unittest.TestCase):
    def setUp(self):
        self.sidecar = Sidecar()

    def tearDown(self):
        self.sidecar.close()

    def test_delete_removes_the_file_and_plays_scripted_refusals(self):
        path = self.sidecar.write_profile("room_b", ROOM_A)
        self.sidecar.control("seed", {"delete": {"room_b": {"status": 409, "detail": "profile is loaded right now"}}})
        self.assertEqual(self.sidecar.json("/api/v1/profiles/room_b", "DELETE"), (409, {"detail": "profile is loaded right now"}))
        self.assertTrue(os.path.exists(path))
        self.assertEqual(self.sidecar.json("/api/v1/profiles/room_b", "DELETE")[0], 200)
        self.assertFalse(os.path.exists(path))
        self.assertEqual(self.sidecar.json("/api/v1/profiles/room_b", "DELETE"), (404, {"detail": "not found"}))
        self.sidecar.write_profile("room_c", ROOM_A)
        self.sidecar.control("seed", {"delete": {"room_c": {"status": 404}}})
        self.assertEqual(self.sidecar.json("/api/v1/profiles/room_c", "DELETE"), (404, {"detail": "not found"}))

    def test_path_parts_are_decoded_once_and_never_leave_the_profiles_folder(self):
        spaced = self.sidecar.write_profile("room b", ROOM_A)
        encoded = self.sidecar.write_profile("a%2Fb", ROOM_A)
        outside = os.path.join(self.sidecar.data, "secret.sonmerith")
        with open(outside, "wb") as f:
            f.write(b"keep")
        self.assertEqual(self.sidecar.json("/api/v1/profiles/room%20b", "DELETE")[0], 200)
        self.assertFalse(os.path.exists(spaced))
        self.assertEqual(self.sidecar.json("/api/v1/profiles/a%252Fb", "DELETE")[0], 200)  # one decode: "a%2Fb"
        self.assertFalse(os.path.exists(encoded))
        for slug in ("..%2Fsecret", "%2E%2E%2Fsecret", "..", "%2E%2E", "..%5Csecret", "x%00y", "%2Fetc%2Fpasswd"):
            for method, suffix in (("DELETE", ""), ("GET", "/settings"), ("GET", "/response?level=5")):
                with self.subTest(slug=slug, method=method, suffix=suffix):
                    self.assertEqual(self.sidecar.json(f"/api/v1/profiles/{slug}{suffix}", method), (404, {"detail": "not found"}))
        self.assertTrue(os.path.exists(outside))

    def test_settings_keep_the_bypass_trim(self):
        self.sidecar.write_profile("room_a", ROOM_A)
        self.assertEqual(self.sidecar.json("/api/v1/profiles/room_a/settings"), (200, {"bypass_trim_db": 0.0}))
        self.assertEqual(self.sidecar.json("/api/v1/profiles/room_a/settings", "PUT", {"bypass_trim_db": -2.5})[0], 200)
        self.assertEqual(self.sidecar.json("/api/v1/profiles/room_a/settings"), (200, {"bypass_trim_db": -2.5}))
        for bad in (10, -7, "x", None, True):
            with self.subTest(bad=bad):
                self.assertEqual(self.sidecar.json("/api/v1/profiles/room_a/settings", "PUT", {"bypass_trim_db": bad})[0], 400)
        self.assertEqual(self.sidecar.json("/api/v1/profiles/room_a/settings")[1], {"bypass_trim_db": -2.5})
        self.assertEqual(self.sidecar.json("/api/v1/profiles/gone/settings"), (404, {"detail": "not found"}))
        self.assertEqual(self.sidecar.json("/api/v1/profiles/room_a/settings", "POST", {})[0], 405)

    def test_response_curves_depend_on_the_level_and_need_the_source_session(self):
        before = {"frequencies": [20, 200, 2000, 20000], "magnitude_db": [6, 0, -3, -9]}
        self.sidecar.write_profile("room_a", dict(ROOM_A, display_before=before))
        self.sidecar.write_profile("room_x", {"room_name": "No session"})
        self.sidecar.write_profile("phones_warm", HEADPHONE)
        status, three = self.sidecar.json("/api/v1/profiles/room_a/response?level=3&points=200")
        self.assertEqual(status, 200)
        self.assertEqual(set(three), {"freqs", "before", "after", "target", "source", "level"})
        self.assertEqual((len(three["freqs"]), three["source"]), (200, "room"))
        self.assertAlmostEqual(three["freqs"][0], 20.0)
        self.assertAlmostEqual(three["freqs"][-1], 20000.0, places=6)
        self.assertTrue(all(a < b for a, b in zip(three["freqs"], three["freqs"][1:])))
        self.assertAlmostEqual(three["before"][0], 6.0)
        self.assertAlmostEqual(three["before"][-1], -9.0)
        eight = self.sidecar.json("/api/v1/profiles/room_a/response?level=8&points=200")[1]
        ten = self.sidecar.json("/api/v1/profiles/room_a/response?level=10")[1]
        self.assertEqual(three["before"], eight["before"])
        self.assertNotEqual(three["after"], eight["after"])
        for b, t, a3, a8 in zip(three["before"], three["target"], three["after"], eight["after"]):
            self.assertLessEqual(abs(a8 - t), abs(a3 - t) + 1e-9)  # a higher level corrects more
        self.assertEqual([round(v, 9) for v in ten["after"]], [round(v, 9) for v in ten["target"]])
        self.assertEqual(self.sidecar.json("/api/v1/profiles/phones_warm/response?level=5")[1]["source"], "headphone")
        self.assertEqual(self.sidecar.json("/api/v1/profiles/room_x/response?level=5"), (404, {"detail": "not found"}))
        self.sidecar.control("seed", {"missing_sessions": ["sess-a"]})
        self.assertEqual(self.sidecar.json("/api/v1/profiles/room_a/response?level=5"), (404, {"detail": "not found"}))
        for query in ("", "?level=11", "?level=x", "?level=5&points=0"):
            with self.subTest(query=query):
                self.assertEqual(self.sidecar.json("/api/v1/profiles/phones_warm/response" + query)[0], 400)

    def test_sessions_exist_when_a_profile_a_seed_or_a_capture_made_them(self):
        self.sidecar.write_profile("room_a", ROOM_A)
        capture_id = self.sidecar.json("/api/v1/capture/sessions", "POST")[1]["session_id"]
        self.sidecar.control("seed", {"sessions": ["imported-1"]})
        for session_id, status in (("sess-a", 200), ("imported-1", 200), (capture_id, 200), ("nope", 404)):
            with self.subTest(session_id=session_id):
                self.assertEqual(self.sidecar.json(f"/api/v1/sessions/{session_id}")[0], status)
        self.sidecar.control("seed", {"missing_sessions": ["sess-a"]})
        self.assertEqual(self.sidecar.json("/api/v1/sessions/sess-a"), (404, {"detail": "session not found"}))

    def test_faults_match_the_decoded_path_and_the_query_and_hold_answers_back(self):
        self.sidecar.write_profile("room a", ROOM_A)
        self.sidecar.control("fault", {"method": "GET", "path": "/api/v1/profiles/room a/response",
                                       "query": {"level": "3"}, "hold": "older", "times": 1})
        self.sidecar.control("fault", {"method": "PUT", "path": "/api/v1/profiles/room%20a/settings", "status": 503,
                                       "detail": "busy", "times": 1})
        answers = {}
        held = threading.Thread(target=lambda: answers.update(three=self.sidecar.json("/api/v1/profiles/room%20a/response?level=3")))
        held.start()
        self.sidecar.await_logged(lambda r: r["path"] == "/api/v1/profiles/room%20a/response"
                                  and r["query"] == {"level": ["3"]})
        self.assertEqual(self.sidecar.json("/api/v1/profiles/room%20a/response?level=8")[0], 200)
        self.assertNotIn("three", answers)  # still held while the newer level was answered
        self.sidecar.control("release", {"hold": "older"})
        held.join(10)
        self.assertEqual(answers["three"][0], 200)
        self.assertEqual(answers["three"][1]["level"], 3)
        self.assertEqual(self.sidecar.json("/api/v1/profiles/room%20a/settings", "PUT", {"bypass_trim_db": 1}), (503, {"detail": "busy"}))
        log = [(r["method"], r["path"], r["query"]) for r in self.sidecar.requests_logged()]
        self.assertIn(("GET", "/api/v1/profiles/room%20a/response", {"level": ["3"]}), log)
        self.assertIn(("GET", "/api/v1/profiles/room%20a/response", {"level": ["8"]}), log)
        self.assertIn(("PUT", "/api/v1/profiles/room%20a/settings", {}), log)


class MicLibraryAndCatalog(unittest.TestCase):
    def setUp(self):
        self.sidecar = Sidecar()

    def tearDown(self):
        self.sidecar.close()

    def test_the_library_answers_empty_unreadable_or_its_entry_and_forgets_on_delete(self):
        entry = {"mic_id": "umik-1", "model_label": "miniDSP UMIK-1", "serial": "7001234", "imported_at": 1765000000,
                 "cal_source": "file", "cal_filename": "7001234_90deg.txt", "freq_range": None, "angle": 90}
        self.assertEqual(self.sidecar.json("/api/v1/mic-library"), (200, {"empty": True}))
        self.sidecar.control("seed", {"mic_library": "unreadable"})
        self.assertEqual(self.sidecar.json("/api/v1/mic-library"), (200, {"status": "unreadable"}))
        self.sidecar.control("seed", {"mic_library": entry})
        self.assertEqual(self.sidecar.json("/api/v1/mic-library"), (200, {"entry": entry}))
        self.assertEqual(self.sidecar.json("/api/v1/mic-library", "DELETE")[0], 200)
        self.assertEqual(self.sidecar.json("/api/v1/mic-library"), (200, {"empty": True}))

    def write_catalog(self, lines, version="2026.03.1", digest=None):
        folder = os.path.join(self.sidecar.data, "catalog")
        os.makedirs(folder, exist_ok=True)
        data = "".join(line + "\n" for line in lines).encode()
        with open(os.path.join(folder, "opra_snapshot.jsonl"), "wb") as f:
            f.write(data)
        with open(os.path.join(folder, "client_meta.json"), "w") as f:
            json.dump({"version": version, "sha256": digest or hashlib.sha256(data).hexdigest().upper()}, f, indent=2)

    def test_catalog_status_uses_a_valid_refreshed_copy_and_says_why_it_refuses_one(self):
        path = "/api/v1/headphones/catalog/status"
        self.assertEqual(self.sidecar.json(path), (200, {
            "active_source": "bundled", "active_version": "2026.01.0", "bundled_version": "2026.01.0",
            "entry_count": 812, "runtime_present": False, "runtime_rejection": None}))
        self.write_catalog(['{"id":"a"}', '{"id":"b"}', '{"id":"c"}'])
        self.assertEqual(self.sidecar.json(path)[1], {
            "active_source": "refreshed", "active_version": "2026.03.1", "bundled_version": "2026.01.0",
            "entry_count": 3, "runtime_present": True, "runtime_rejection": None})
        for lines, digest, reason in ((['{"id":"a"}'], "0" * 64, "the snapshot does not match its recorded digest"),
                                      (['{"id":"a"}', "not json"], None, "line 2 of the snapshot is not a catalog entry")):
            with self.subTest(reason=reason):
                self.write_catalog(lines, digest=digest)
                status = self.sidecar.json(path)[1]
                self.assertEqual((status["active_source"], status["entry_count"], status["runtime_present"],
                                  status["runtime_rejection"]), ("bundled", 812, True, reason))
        self.sidecar.control("catalog", {"version": "2026.04.0", "entries": 42})
        self.assertEqual({k: self.sidecar.json(path)[1][k] for k in ("active_source", "active_version", "entry_count")},
                         {"active_source": "refreshed", "active_version": "2026.04.0", "entry_count": 42})
        self.sidecar.control("catalog", None)
        self.assertEqual(self.sidecar.json(path)[1]["active_source"], "bundled")
        self.sidecar.control("seed", {"bundled_catalog": {"version": "2025.12.0", "entry_count": 0}})
        self.assertEqual({k: self.sidecar.json(path)[1][k] for k in ("bundled_version", "entry_count")},
                         {"bundled_version": "2025.12.0", "entry_count": 0})


if __name__ == "__main__":
    unittest.main()
