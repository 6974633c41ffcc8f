"""The test sidecar's endpoints behind the import, headphones and audition pages: a session made
from an uploaded session file, its assignments and qualification; the headphone catalog with its
drawings, search, imports and held answers; the session list, the per-level summary and the
preview curves."""

import json
import threading
import unittest

from harness import Sidecar, multipart

QUALIFY_KEYS = {"confidence", "capability", "repeatability_l", "repeatability_r", "validation", "mic_calibration",
                "repeatability", "timing_integrity", "signal_quality", "lr_consistency", "warnings"}
DEFAULT_NAMES = ["L_P1", "R_P1", "L-P2", "R P2", "P3L", "P3_R"]
SLOTS = [("P1", "L"), ("P1", "R"), ("P2", "L"), ("P2", "R"), ("P3", "L"), ("P3", "R")]


class ImportSessions(unittest.TestCase):
    def setUp(self):
        self.sidecar = Sidecar()
        status, answer = self.sidecar.json("/api/v1/sessions", "POST")
        self.assertEqual(status, 200)
        self.session = answer["id"]
        self.base = f"/api/v1/sessions/{self.session}"

    def tearDown(self):
        self.sidecar.close()

    def upload(self, suffix, field, filename, data=b"session bytes"):
        form, kind = multipart([(field, filename, data, "application/octet-stream")])
        return self.sidecar.json(self.base + suffix, "POST", form, {"Content-Type": kind})

    def assign(self, count=6):
        measurements = self.sidecar.json(self.base)[1]["measurements"]
        assignments = [{"measurement_id": m["id"], "position": p, "channel": c}
                       for m, (p, c) in zip(measurements[:count], SLOTS)]
        return self.sidecar.json(self.base + "/measurements/assignments", "PUT", {"assignments": assignments})

    def test_an_uploaded_session_file_yields_the_seeded_measurements_and_qualifies(self):
        self.assertEqual(self.sidecar.json(self.base)[1]["status"], "created")
        self.assertEqual(self.upload("/measurements", "files", "notes.txt"),
                         (422, {"detail": "Only .mdat files are accepted. Got: notes.txt"}))
        status, _ = self.upload("/measurements", "files", "Room.MDAT")
        self.assertEqual(status, 200)
        session = self.sidecar.json(self.base)[1]
        self.assertEqual(session["status"], "uploaded")
        self.assertEqual([(m["name"], m["channel"], m["position"]) for m in session["measurements"]],
                         [(n, c, None) for n, c in zip(DEFAULT_NAMES, "LRLRLR")])
        self.assertEqual(len({m["id"] for m in session["measurements"]}), 6)
        self.assertEqual(self.sidecar.json(self.base + "/qualify", "POST"),
                         (400, {"detail": "assign measurements to capture positions before qualifying"}))
        self.assertEqual(self.upload("/mic-cal", "file", "umik.txt")[0], 200)
        self.assertEqual(self.upload("/mic-cal", "file", "umik.wav")[0], 422)
        self.assertEqual(self.sidecar.json(self.base + "/metadata", "PUT", {"room_name": "Den", "speakers": "KH 120"}),
                         (200, {"room_name": "Den", "speakers": "KH 120"}))
        self.assertEqual(self.assign(), (200, {"assignments": 6, "timing_pattern": {"warnings": []}}))
        self.assertEqual([m["position"] for m in self.sidecar.json(self.base)[1]["measurements"]],
                         ["P1", "P1", "P2", "P2", "P3", "P3"])
        status, answer = self.sidecar.json(self.base + "/qualify", "POST")
        self.assertEqual((status, set(answer)), (200, QUALIFY_KEYS))
        self.assertEqual((answer["repeatability_l"], answer["repeatability_r"], answer["validation"]),
                         ({"num_repeats": 3, "passed": True}, {"num_repeats": 3, "passed": True}, {"timing_coherent": True}))
        self.assertEqual((answer["confidence"]["completeness"], answer["mic_calibration"], answer["warnings"]), (1.0, 1.0, []))
        self.assertEqual(answer["confidence"]["overall"], round((1.0 + 1.0 + 0.9 + 0.95 + 0.88 + 0.93) / 6, 3))
        session = self.sidecar.json(self.base)[1]
        self.assertEqual((session["status"], session["room_name"], session["qualification"]), ("qualified", "Den", answer))
        self.assertIn({"id": self.session, "status": "qualified"}, self.sidecar.json("/api/v1/sessions")[1]["sessions"])

    def test_partial_assignments_warn_and_qualify_lower(self):
        self.sidecar.control("seed", {"timing_warnings": ["P2 arrives before P1."]})
        self.upload("/measurements", "files", "room.mdat")
        self.assertEqual(self.assign(5)[1]["timing_pattern"]["warnings"], [
            "P2 arrives before P1.",
            "Only 5 of 6 capture slots are assigned — the timing check needs all three positions for both speakers."])
        answer = self.sidecar.json(self.base + "/qualify", "POST")[1]
        self.assertEqual((answer["repeatability_r"], answer["confidence"]["completeness"], answer["mic_calibration"]),
                         ({"num_repeats": 2, "passed": False}, 0.833, 0.35))
        self.assertEqual(answer["warnings"], ["No mic calibration file: accuracy in the highs is reduced.",
                                              "Only 2 sweep(s) of the right speaker — three positions are expected."])

    def test_assignments_that_name_no_measurement_or_repeat_a_slot_are_refused(self):
        self.sidecar.control("seed", {"import_measurements": ["Left 1", {"name": "Right 1", "channel": "R"}, "odd"]})
        self.upload("/measurements", "files", "room.mdat")
        measurements = self.sidecar.json(self.base)[1]["measurements"]
        self.assertEqual([(m["name"], m["channel"]) for m in measurements], [("Left 1", "L"), ("Right 1", "R"), ("odd", "L")])
        first, second = measurements[0]["id"], measurements[1]["id"]
        for assignments in ([{"measurement_id": "m99", "position": "P1", "channel": "L"}],
                            [{"measurement_id": first, "position": "P1", "channel": "L"},
                             {"measurement_id": second, "position": "P1", "channel": "L"}],
                            [{"measurement_id": first, "position": "P4", "channel": "L"}], "all"):
            with self.subTest(assignments=assignments):
                self.assertEqual(self.sidecar.json(self.base + "/measurements/assignments", "PUT",
                                                   {"assignments": assignments})[0], 422)
        self.assertEqual(self.sidecar.json("/api/v1/sessions/nope/measurements/assignments", "PUT", {"assignments": []})[0], 404)


class OverlappingImports(unittest.TestCase):
    """The import page starts a new session per picked file; a test holds the first one back."""

    def setUp(self):
        self.sidecar = Sidecar()

    def tearDown(self):
        self.sidecar.close()

    def import_file(self, filename):
        session = self.sidecar.json("/api/v1/sessions", "POST")[1]["id"]
        form, kind = multipart([("files", filename, b"x", "application/octet-stream")])
        status, _ = self.sidecar.json(f"/api/v1/sessions/{session}/measurements", "POST", form, {"Content-Type": kind})
        return status, [m["name"] for m in self.sidecar.json(f"/api/v1/sessions/{session}")[1]["measurements"]]

    def test_a_wildcard_fault_holds_the_first_upload_and_each_file_yields_its_own_measurements(self):
        self.sidecar.control("seed", {"import_measurements": {"first.mdat": ["A1", "A2"], "*": ["B1"]}})
        self.sidecar.control("fault", {"method": "POST", "path": "/api/v1/sessions/*/measurements",
                                       "hold": "first", "times": 1})
        answers = {}
        held = threading.Thread(target=lambda: answers.update(first=self.import_file("first.mdat")))
        held.start()
        self.sidecar.await_logged(lambda r: r["method"] == "POST" and r["path"].endswith("/measurements"))
        self.assertEqual(self.import_file("second.mdat"), (200, ["B1"]))
        self.assertNotIn("first", answers)
        self.sidecar.control("release", {"hold": "first"})
        held.join(10)
        self.assertEqual(answers["first"], (200, ["A1", "A2"]))
        # "*" stands for one whole part only.
        self.sidecar.control("fault", {"method": "POST", "path": "/api/v1/*/measurements", "status": 500})
        self.assertEqual(self.import_file("third.mdat")[0], 200)


class HeadphoneCatalog(unittest.TestCase):
    def setUp(self):
        self.sidecar = Sidecar()

    def tearDown(self):
        self.sidecar.close()

    def listed(self, query=""):
        status, answer = self.sidecar.json("/api/v1/headphones" + query)
        self.assertEqual(status, 200)
        return answer["headphones"]

    @staticmethod
    def rows(entries):
        return len({e["family_id"] or e["id"] for e in entries})

    def test_the_catalog_has_n_rows_with_a_family_and_every_key_the_page_reads(self):
        entries = self.listed()
        self.assertEqual(self.rows(entries), 12)
        keys = {"id", "brand", "model", "variant_label", "condition_label", "star", "line_art", "type", "source",
                "family_id", "family_label", "subtype"}
        self.assertTrue(all(set(e) == keys for e in entries))
        family = [e for e in entries if e["family_id"] == "acme-one"]
        self.assertEqual(sorted(e["variant_label"] for e in family), ["2020", "Mk II", "Standard"])
        self.assertEqual({e["family_label"] for e in family}, {"Acme One"})
        self.assertEqual({e["subtype"] for e in entries}, {"over_the_ear", "in_ear", "earbuds", "on_ear"})
        self.sidecar.control("seed", {"headphones": 61})
        self.assertEqual(self.rows(self.listed()), 61)

    def test_the_search_matches_brand_and_model_words(self):
        self.assertEqual({e["model"] for e in self.listed("?q=acm")}, {"One", "Two"})
        self.assertEqual([e["variant_label"] for e in self.listed("?q=acme%20one%20mk")], ["Mk II"])
        self.assertEqual(self.listed("?q=zzz"), [])

    def test_drawings_are_served_except_the_missing_one(self):
        entries = {e["id"]: e for e in self.listed()}
        status, data = self.sidecar.call(entries["acme-one-standard"]["line_art"])
        self.assertEqual((status, data[:8]), (200, b"\x89PNG\r\n\x1a\n"))
        self.assertEqual(self.sidecar.call(entries["acme-two"]["line_art"])[0], 404)
        self.assertEqual(self.sidecar.call("/api/v1/headphones/line-art/..%2Fx.png")[0], 404)

    def import_csv(self, data, filename="My Cans.csv"):
        form, kind = multipart([("file", filename, data, "text/csv")])
        return self.sidecar.json("/api/v1/headphones/import", "POST", form, {"Content-Type": kind})

    def test_an_imported_measurement_joins_the_catalog(self):
        self.assertEqual(self.import_csv(b"frequency,raw\n20,1.5\n1000,0\n20000,-3\n"),
                         (200, {"id": "import-my-cans", "model": "My Cans"}))
        found = self.listed("?q=my%20cans")
        self.assertEqual([(e["id"], e["model"], e["family_id"]) for e in found], [("import-my-cans", "My Cans", None)])
        self.assertEqual(self.rows(self.listed()), 13)
        for data, filename in ((b"20,1\n", "one.csv"), (b"20,1\nx,y\n", "bad.csv"), (b"20,1\n30,2\n", "a.txt")):
            with self.subTest(filename=filename):
                status, answer = self.import_csv(data, filename)
                self.assertEqual(status, 422)
                self.assertIsInstance(answer["detail"], str)

    def test_an_older_search_can_be_held_while_a_newer_one_answers(self):
        self.sidecar.control("fault", {"method": "GET", "path": "/api/v1/headphones", "query": {"q": "ac"},
                                       "hold": "older", "times": 1})
        answers = {}
        held = threading.Thread(target=lambda: answers.update(ac=self.listed("?q=ac")))
        held.start()
        self.sidecar.await_logged(lambda r: r["path"] == "/api/v1/headphones" and r["query"] == {"q": ["ac"]})
        self.assertEqual({e["model"] for e in self.listed("?q=acm")}, {"One", "Two"})
        self.assertNotIn("ac", answers)
        self.sidecar.control("release", {"hold": "older"})
        held.join(10)
        self.assertEqual({e["model"] for e in answers["ac"]}, {"One", "Two"})


class Audition(unittest.TestCase):
    def setUp(self):
        self.sidecar = Sidecar()
        self.sidecar.control("seed", {"session_records": {
            "new": {"status": "created"}, "s": {"status": "corrected", "target": {"name": "gentle_tilt"}},
            "old": {"status": "verified", "intensity_levels": []}}})

    def tearDown(self):
        self.sidecar.close()

    def test_the_list_and_the_read_carry_what_the_page_reads(self):
        self.assertEqual(self.sidecar.json("/api/v1/sessions")[1], {"sessions": [
            {"id": "new", "status": "created"}, {"id": "s", "status": "corrected"}, {"id": "old", "status": "verified"}]})
        session = self.sidecar.json("/api/v1/sessions/s")[1]
        self.assertEqual(session["filters"][0]["tap_length"], 256)
        self.assertEqual(set(session["verification_l"]), {"rmse_after_db", "rmse_improvement_db",
                                                          "tonal_tilt_after_db_per_oct", "modal_peak_reduction_db"})
        self.assertTrue(all(set(p) == {"max_cut_db", "max_boost_db"} for p in session["correction_plans"]))
        self.assertEqual((session["target"]["name"], session["qualification"]["capability"]), ("gentle_tilt", "full"))
        self.assertIn("tonal_tilt_db_per_octave", session["analysis_results"][0])

    def test_the_summary_has_ten_levels_and_each_level_previews_differently(self):
        levels = self.sidecar.json("/api/v1/sessions/s/intensity")[1]["levels"]
        self.assertEqual([lv["level"] for lv in levels], list(range(1, 11)))
        self.assertTrue(all(set(lv) == {"level", "label", "rmse_l", "rmse_r"} for lv in levels))
        self.assertEqual(levels[2]["label"], "Light")
        three = self.sidecar.json("/api/v1/sessions/s/preview?points=200&level=3")[1]
        eight = self.sidecar.json("/api/v1/sessions/s/preview?points=200&level=8")[1]
        self.assertEqual((three["session_id"], len(three["freqs"]), len(three["room"]["avg"])), ("s", 200, 200))
        self.assertEqual(three["room"], eight["room"])
        self.assertEqual(three["target"], eight["target"])
        self.assertNotEqual(three["corrected"]["avg"], eight["corrected"]["avg"])
        for c3, c8, t in zip(three["corrected"]["avg"], eight["corrected"]["avg"], three["target"]["values"]):
            self.assertLessEqual(abs(c8 - t), abs(c3 - t) + 1e-9)  # a higher level fits the target closer
        self.assertEqual(set(three["level_metrics"]), {"label", "rmse_l", "rmse_r", "rmse_improvement_l",
                                                      "rmse_improvement_r", "restore_bypass_gain_db", "clip_safe_gain_db"})
        self.assertEqual((three["level_metrics"]["label"], eight["level_metrics"]["label"]), ("Light", "Tight"))

    def test_seeded_levels_and_sessions_without_per_level_data_or_a_correction(self):
        self.sidecar.control("seed", {"session_records": {"s": {"status": "corrected", "intensity_levels": [
            {"level": 4, "label": "Mine", "rmse_l": 1.5, "rmse_r": 1.5, "restore_bypass_gain_db": 1.24}]}}})
        self.assertEqual(self.sidecar.json("/api/v1/sessions/s/intensity")[1]["levels"],
                         [{"level": 4, "label": "Mine", "rmse_l": 1.5, "rmse_r": 1.5}])
        self.assertEqual(self.sidecar.json("/api/v1/sessions/s/preview?level=4")[1]["level_metrics"],
                         {"label": "Mine", "rmse_l": 1.5, "rmse_r": 1.5, "restore_bypass_gain_db": 1.24})
        one = self.sidecar.json("/api/v1/sessions/old/preview?level=1")[1]
        nine = self.sidecar.json("/api/v1/sessions/old/preview?level=9")[1]
        self.assertNotIn("level_metrics", one)
        self.assertEqual(one["corrected"], nine["corrected"])  # level 5 at every level
        self.assertEqual(self.sidecar.json("/api/v1/sessions/new/preview"),
                         (409, {"detail": "no correction has been generated for this session yet"}))
        for query in ("?level=0", "?level=11", "?points=1", "?points=x"):
            with self.subTest(query=query):
                self.assertEqual(self.sidecar.json("/api/v1/sessions/s/preview" + query)[0], 400)
        self.assertEqual(self.sidecar.json("/api/v1/sessions/gone/intensity")[0], 404)

    def test_seeding_again_replaces_a_record_and_reset_forgets_it(self):
        self.sidecar.json("/api/v1/sessions/s/target", "PUT", {"target_name": "flat"})
        self.sidecar.control("seed", {"session_records": {"s": {"status": "verified"}}})
        self.assertEqual(self.sidecar.json("/api/v1/sessions/s")[1]["target"], None)
        self.sidecar.control("reset")
        self.assertEqual(self.sidecar.json("/api/v1/sessions"), (200, {"sessions": []}))
        self.assertEqual(json.loads(self.sidecar.call("/api/v1/sessions/s")[1]), {"detail": "session not found"})


if __name__ == "__main__":
    unittest.main()
