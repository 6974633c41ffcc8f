"""The test sidecar's endpoints behind the generate page and the Target Editor: session reads,
the alignment analysis, target choice, room and headphone corrections that write real profiles
through the test profile writer (with their name and re-target conflicts and the progress of a
run), the built-in references and the custom target library with its files."""

import json
import os
import threading
import time
import unittest

from harness import Sidecar, multipart, profile_writer_built, read_profile_meta

ALIGNMENT_KEYS = {"detected", "polarity_inverted", "delay_ms", "threshold_ms", "confidence",
                  "needs_polarity_correction", "needs_delay_correction", "delay_samples"}
CORRECT_BODY = {"filter_engine": "autonomous", "room_blend": 0.4, "speaker_lf_hz": 30, "boost_limit_db": 6,
                "cut_limit_db": 20, "correction_mode": "studio_balanced", "no_excess_phase": True,
                "apply_polarity_correction": False, "apply_delay_correction": False}
needs_writer = unittest.skipUnless(profile_writer_built(), "the test profile writer is not built")


def correct_body(**extra):
    return dict(CORRECT_BODY, **extra)


class SessionsForGeneration(unittest.TestCase):
    def setUp(self):
        self.sidecar = Sidecar()
        self.sidecar.control("seed", {"session_records": {"room a": {}, "fresh": {"status": "uploaded"}}})

    def tearDown(self):
        self.sidecar.close()

    def test_a_seeded_session_reads_and_analyses_under_its_encoded_id(self):
        status, session = self.sidecar.json("/api/v1/sessions/room%20a")
        self.assertEqual(status, 200)
        self.assertEqual((session["id"], session["status"]), ("room a", "qualified"))
        self.assertEqual([m["channel"] for m in session["measurements"]], ["L", "R"] * 3)
        self.assertEqual(session["qualification"]["confidence"]["overall"], 0.87)
        status, answer = self.sidecar.json("/api/v1/sessions/room%20a/analyze", "POST")
        self.assertEqual((status, set(answer["alignment"])), (200, ALIGNMENT_KEYS))
        self.assertEqual(self.sidecar.json("/api/v1/sessions/room%20a")[1]["status"], "analyzed")
        self.assertEqual(self.sidecar.json("/api/v1/sessions/fresh/analyze", "POST"),
                         (409, {"detail": "qualify the session before analysing it"}))
        for session_id in ("nope", "..%2Fx", "%2E%2E", "a%5Cb"):
            with self.subTest(session_id=session_id):
                self.assertEqual(self.sidecar.json(f"/api/v1/sessions/{session_id}/analyze", "POST")[0], 404)
                self.assertEqual(self.sidecar.json(f"/api/v1/sessions/{session_id}")[0], 404)

    def test_the_target_choice_takes_built_ins_and_room_custom_targets_only(self):
        self.sidecar.control("seed", {"custom_targets": [
            {"slug": "warm", "name": "Warm", "domain": "room", "base_reference": "harman", "bands": []},
            {"slug": "cans", "name": "Cans", "domain": "headphone", "base_reference": "studio", "bands": []}]})
        path = "/api/v1/sessions/fresh/target"
        self.assertEqual(self.sidecar.json(path, "PUT", {"target_name": "harman"}),
                         (200, {"target": {"name": "harman", "target_name": "harman", "custom_target_slug": None}}))
        self.assertEqual(self.sidecar.json(path, "PUT", {"target_name": "custom", "custom_target_slug": "warm"})[1],
                         {"target": {"name": "Warm", "target_name": "custom", "custom_target_slug": "warm"}})
        self.assertEqual(self.sidecar.json(path, "PUT", {"target_name": "custom", "custom_target_slug": "cans"}),
                         (422, {"detail": "“Cans” is a headphone target — it can't drive a room correction"}))
        self.assertEqual(self.sidecar.json(path, "PUT", {"target_name": "custom", "custom_target_slug": "gone"})[0], 404)
        self.assertEqual(self.sidecar.json(path, "PUT", {"target_name": "loud"})[0], 422)
        self.assertEqual(self.sidecar.json("/api/v1/sessions/fresh")[1]["target"]["name"], "Warm")

    def test_a_capture_session_is_a_session_too(self):
        capture = self.sidecar.json("/api/v1/capture/sessions", "POST")[1]["session_id"]
        session = self.sidecar.json(f"/api/v1/sessions/{capture}")[1]
        self.assertEqual((session["kind"], session["status"], session["measurements"]), ("capture", "created", []))
        self.assertEqual(self.sidecar.json(f"/api/v1/sessions/{capture}/analyze", "POST")[0], 409)
        listed = self.sidecar.json("/api/v1/sessions")[1]["sessions"]
        self.assertEqual(listed, [{"id": "room a", "status": "qualified"}, {"id": "fresh", "status": "uploaded"},
                                  {"id": capture, "status": "created"}])


@needs_writer
class RoomCorrection(unittest.TestCase):
    def setUp(self):
        self.sidecar = Sidecar()
        self.sidecar.control("seed", {"session_records": {"s1": {}}, "correct_run": {"level_ms": 0}})
        self.assertEqual(self.sidecar.json("/api/v1/sessions/s1/target", "PUT", {"target_name": "harman"})[0], 200)

    def tearDown(self):
        self.sidecar.close()

    def profile_files(self):
        return sorted(os.listdir(self.sidecar.profiles))

    def test_a_run_advances_level_by_level_then_writes_a_ten_level_profile(self):
        self.sidecar.control("seed", {"correct_run": {"level_ms": 0, "hold_at_level": 3, "hold": "gen"}})
        self.assertEqual(self.sidecar.json("/api/v1/sessions/s1/correct/progress")[1]["status"], "idle")
        answers = {}
        name = "Harman 40% · 05 Mar 2026"
        run = threading.Thread(target=lambda: answers.update(
            done=self.sidecar.json("/api/v1/sessions/s1/correct", "POST", correct_body(profile_name=name))))
        run.start()
        deadline = time.monotonic() + 20
        progress = {}
        while time.monotonic() < deadline and progress.get("level") != 3:
            progress = self.sidecar.json("/api/v1/sessions/s1/correct/progress")[1]
            time.sleep(0.02)
        self.assertEqual(progress, {"status": "generating", "phase": "designing", "level": 3, "total_levels": 10,
                                    "label": ""})
        self.assertEqual(self.profile_files(), [])  # nothing written before the last level
        self.assertEqual(self.sidecar.json("/api/v1/sessions/s1/correct", "POST", correct_body())[0], 409)
        self.sidecar.control("release", {"hold": "gen"})
        run.join(30)
        self.assertEqual(answers["done"], (200, {"sonmerith_filename": "harman_40_05_mar_2026.sonmerith",
                                                 "profile_name": name, "slug": "harman_40_05_mar_2026"}))
        self.assertEqual(self.profile_files(), ["harman_40_05_mar_2026.sonmerith"])
        meta = read_profile_meta(os.path.join(self.sidecar.profiles, "harman_40_05_mar_2026.sonmerith"))
        self.assertEqual((meta["room_name"], meta["target_curve"], meta["num_levels"]), (name, "harman", 10))
        self.assertEqual([lv["level"] for lv in meta["levels"]], list(range(1, 11)))
        self.assertEqual(self.sidecar.json("/api/v1/sessions/s1/correct/progress")[1],
                         {"status": "completed", "phase": "completed", "level": 10, "total_levels": 10, "label": ""})
        self.assertEqual(self.sidecar.json("/api/v1/sessions/s1")[1]["status"], "corrected")
        listed = self.sidecar.json("/api/v1/profiles")[1]
        self.assertEqual([(p["slug"], p["room_name"]) for p in listed["profiles"]], [("harman_40_05_mar_2026", name)])
        # The Control Surface can draw it: its curves come from the session it was made from.
        status, response = self.sidecar.json("/api/v1/profiles/harman_40_05_mar_2026/response?level=4")
        self.assertEqual((status, response["source"], response["level"]), (200, "room", 4))
        sent = [r for r in self.sidecar.requests_logged() if r["path"] == "/api/v1/sessions/s1/correct"][0]
        self.assertEqual(list(json.loads(sent["body"])), list(CORRECT_BODY) + ["profile_name"])

    def test_a_name_conflict_reports_an_unreadable_or_readable_profile_and_resolves(self):
        with open(os.path.join(self.sidecar.profiles, "room_x.sonmerith"), "wb") as f:
            f.write(b"from an older version")
        status, answer = self.sidecar.json("/api/v1/sessions/s1/correct", "POST", correct_body(profile_name="Room X"))
        self.assertEqual(status, 409)
        detail = answer["detail"]
        self.assertEqual((detail["code"], detail["profile_name"], detail["message"]),
                         ("name_conflict", "Room X", "A profile named “Room X” already exists."))
        self.assertEqual(set(detail["existing"]), {"unreadable", "modified_at"})
        self.assertIs(detail["existing"]["unreadable"], True)
        self.assertEqual(self.profile_files(), ["room_x.sonmerith"])  # a refusal writes nothing
        self.assertEqual(self.sidecar.json("/api/v1/sessions/s1/correct", "POST",
                                           correct_body(profile_name="Room X", resolution="new_version"))[1],
                         {"sonmerith_filename": "room_x_v2.sonmerith", "profile_name": "Room X (v2)", "slug": "room_x_v2"})
        with open(os.path.join(self.sidecar.profiles, "room_x.sonmerith"), "rb") as f:
            self.assertEqual(f.read(), b"from an older version")
        # A readable profile of another kind is described; "replace" writes over it.
        self.assertEqual(self.sidecar.json("/api/v1/headphones/acme-two/generate", "POST",
                                           {"target": "studio", "blend": 0.2, "profile_name": "Den"})[0], 200)
        detail = self.sidecar.json("/api/v1/sessions/s1/correct", "POST", correct_body(profile_name="Den"))[1]["detail"]
        self.assertEqual((detail["existing"]["deployment_profile"], detail["existing"]["room_name"]), ("headphone", "Den"))
        self.assertEqual(self.sidecar.json("/api/v1/sessions/s1/correct", "POST",
                                           correct_body(profile_name="Den", resolution="replace"))[0], 200)
        meta = read_profile_meta(os.path.join(self.sidecar.profiles, "den.sonmerith"))
        self.assertEqual((meta["deployment_profile"], meta["target_curve"]), ("tracking", "harman"))

    def test_the_same_target_with_another_top_end_is_a_retarget_conflict(self):
        path = "/api/v1/sessions/s1/correct"
        self.assertEqual(self.sidecar.json(path, "POST", correct_body(profile_name="A"))[0], 200)
        status, answer = self.sidecar.json(path, "POST", correct_body(profile_name="B", room_blend=0.2))
        self.assertEqual((status, answer["detail"]), (409, {
            "code": "retarget_conflict", "message": "A Harman profile already exists for this room.",
            "target_curve": "harman", "existing": {"room_blend": 0.4}, "incoming": {"room_blend": 0.2}}))
        self.assertEqual(self.sidecar.json(path, "POST", correct_body(profile_name="B", room_blend=0.2,
                                                                      resolution="keep_both"))[0], 200)
        self.assertEqual(self.profile_files(), ["a.sonmerith", "b.sonmerith"])
        self.assertEqual(self.sidecar.json(path, "POST", correct_body(profile_name="C", room_blend=0.6))[0], 409)
        self.assertEqual(self.sidecar.json(path, "POST", correct_body(profile_name="C", room_blend=0.6,
                                                                      resolution="replace"))[0], 200)
        self.assertEqual(self.profile_files(), ["b.sonmerith", "c.sonmerith"])  # "A" was the one replaced
        # Same target and Top-End again, under its own name: no conflict, the profile is rewritten.
        self.assertEqual(self.sidecar.json(path, "POST", correct_body(profile_name="C", room_blend=0.6,
                                                                      resolution="replace"))[0], 200)
        # An earlier profile that can no longer be read, as a seed describes it.
        self.sidecar.control("seed", {"session_records": {"s2": {"target": {"name": "flat"}, "profiles": [
            {"target_curve": "flat", "unreadable": True, "modified_at": 1700000000}]}}})
        detail = self.sidecar.json("/api/v1/sessions/s2/correct", "POST", correct_body(profile_name="D"))[1]["detail"]
        self.assertEqual((detail["code"], detail["existing"]), ("retarget_conflict", {"unreadable": True, "modified_at": 1700000000}))

    def test_a_run_without_a_target_or_with_a_bad_body_is_refused(self):
        self.sidecar.control("seed", {"session_records": {"bare": {}}})
        self.assertEqual(self.sidecar.json("/api/v1/sessions/bare/correct", "POST", correct_body()),
                         (400, {"detail": "select a target before generating a correction"}))
        for bad in ({"room_blend": 2}, {"no_excess_phase": "yes"}, {"resolution": "merge"}, {"profile_name": "  "}):
            with self.subTest(bad=bad):
                self.assertEqual(self.sidecar.json("/api/v1/sessions/s1/correct", "POST", correct_body(**bad))[0], 422)
        self.assertEqual(self.profile_files(), [])

    def test_a_missing_writer_fails_the_run_and_says_why(self):
        broken = Sidecar(extra_env={"SONMERITH_WRITE_PROFILE": "/nonexistent/writer"})
        try:
            broken.control("seed", {"session_records": {"s1": {"target": {"name": "harman"}}}, "correct_run": {"level_ms": 0}})
            status, answer = broken.json("/api/v1/sessions/s1/correct", "POST", correct_body())
            self.assertEqual(status, 500)
            self.assertIn("the profile writer is not available", answer["detail"])
            self.assertEqual(broken.json("/api/v1/sessions/s1/correct/progress")[1]["status"], "failed")
            self.assertEqual(os.listdir(broken.profiles), [])
        finally:
            broken.close()


@needs_writer
class HeadphoneCorrection(unittest.TestCase):
    def setUp(self):
        self.sidecar = Sidecar()

    def tearDown(self):
        self.sidecar.close()

    def test_a_catalog_headphone_becomes_a_headphone_profile(self):
        path = "/api/v1/headphones/acme-one-standard/generate"
        self.assertEqual(self.sidecar.json(path, "POST", {"target": "studio", "blend": 0.2}),
                         (200, {"profile_filename": "acme_one_studio.sonmerith", "profile_name": "Acme One · Studio"}))
        meta = read_profile_meta(os.path.join(self.sidecar.profiles, "acme_one_studio.sonmerith"))
        self.assertEqual((meta["deployment_profile"], meta["headphone_name"], meta["room_name"], meta["num_levels"]),
                         ("headphone", "Acme One", "Acme One · Studio", 10))
        status, answer = self.sidecar.json(path, "POST", {"target": "studio", "blend": 0.2})
        self.assertEqual((status, answer["detail"]["code"], answer["detail"]["existing"]["deployment_profile"]),
                         (409, "name_conflict", "headphone"))
        self.assertEqual(self.sidecar.json(path, "POST", {"target": "studio", "blend": 0.2, "resolution": "new_version"})[1],
                         {"profile_filename": "acme_one_studio_v2.sonmerith", "profile_name": "Acme One · Studio (v2)"})
        self.sidecar.control("seed", {"custom_targets": [{"slug": "warm", "name": "Warm", "domain": "room"}]})
        for body, status in (({"target": "custom", "custom_target_slug": "warm", "blend": 0.2}, 422),
                             ({"target": "studio", "blend": 1.5}, 422), ({"target": "loud", "blend": 0.2}, 422)):
            with self.subTest(body=body):
                self.assertEqual(self.sidecar.json(path, "POST", body)[0], status)
        self.assertEqual(self.sidecar.json("/api/v1/headphones/no-such/generate", "POST", {"target": "studio", "blend": 0})[0], 404)


class TargetLibrary(unittest.TestCase):
    def setUp(self):
        self.sidecar = Sidecar()

    def tearDown(self):
        self.sidecar.close()

    def create(self, body, query=""):
        return self.sidecar.json("/api/v1/targets/custom" + query, "POST", body)

    def test_references_come_off_the_editor_grid_and_end_at_16_khz(self):
        status, harman = self.sidecar.json("/api/v1/targets/harman/data")
        self.assertEqual(status, 200)
        freqs = harman["frequencies"]
        self.assertNotEqual(len(freqs), 256)
        self.assertEqual((freqs[0], freqs[-1], len(harman["magnitude_db"])), (20.0, 16000.0, len(freqs)))
        self.assertTrue(all(a < b for a, b in zip(freqs, freqs[1:])))
        self.assertGreater(harman["magnitude_db"][0], harman["magnitude_db"][-1] + 3)  # bass lift over treble
        flat = self.sidecar.json("/api/v1/targets/flat/data")[1]["magnitude_db"]
        self.assertEqual(set(flat), {0.0})
        headphone = self.sidecar.json("/api/v1/targets/harman/data?domain=headphone")[1]
        self.assertNotEqual(headphone["magnitude_db"], harman["magnitude_db"])
        self.assertEqual(self.sidecar.json("/api/v1/targets/loud/data")[0], 404)
        self.assertEqual(self.sidecar.json("/api/v1/targets/harman/data?domain=car")[0], 400)

    def test_create_read_update_and_name_conflicts(self):
        body = {"name": "Warm Room", "base_reference": "harman", "domain": "room",
                "bands": [{"zone": "warmth", "gain_db": 2.5, "q": 0.7, "fc_hz": None}]}
        self.assertEqual(self.create(body), (200, {"slug": "warm-room", "name": "Warm Room", "domain": "room"}))
        stored = self.sidecar.json("/api/v1/targets/custom/warm-room")[1]
        self.assertEqual({k: stored[k] for k in ("name", "base_reference", "domain", "bands", "signature")},
                         {"name": "Warm Room", "base_reference": "harman", "domain": "room", "bands": body["bands"],
                          "signature": None})
        self.assertRegex(stored["created_at"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")
        self.assertEqual([t["slug"] for t in self.sidecar.json("/api/v1/targets/custom?domain=room")[1]], ["warm-room"])
        self.assertEqual(self.sidecar.json("/api/v1/targets/custom?domain=headphone")[1], [])
        status, answer = self.create(dict(body, name="warm room", domain="headphone"))
        self.assertEqual((status, answer["detail"]), (409, {
            "code": "target_name_conflict", "message": "A target named “Warm Room” already exists.",
            "existing": {"domain": "room", "name": "Warm Room"}, "resolutions": ["new_version", "replace"]}))
        self.assertEqual(self.create(body, "?resolution=new_version")[1],
                         {"slug": "warm-room-2", "name": "Warm Room (2)", "domain": "room"})
        self.assertEqual(self.create(dict(body, domain="headphone"), "?resolution=replace")[1],
                         {"slug": "warm-room", "name": "Warm Room", "domain": "headphone"})
        changed = dict(body, bands=[])
        self.assertEqual(self.sidecar.json("/api/v1/targets/custom/warm-room", "PUT", changed)[0], 200)
        self.assertEqual(self.sidecar.json("/api/v1/targets/custom/warm-room")[1]["bands"], [])
        for bad in ({"bands": [{"zone": "sub", "gain_db": 9, "q": 0.7, "fc_hz": None}]}, {"base_reference": "loud"},
                    {"name": "x" * 43}, {"bands": [{"zone": "sub", "gain_db": 1, "q": 0.7, "fc_hz": None}] * 2}):
            with self.subTest(bad=bad):
                self.assertEqual(self.create(dict(body, **bad))[0], 422)
        # A name that slugs to a built-in keeps the built-in's addresses free.
        self.assertEqual(self.create(dict(body, name="Harman"))[1]["slug"], "my-harman")
        self.assertEqual(self.sidecar.json("/api/v1/targets/custom/%2E%2E"), (404, {"detail": "not found"}))

    def test_a_signature_target_is_never_replaced_or_changed(self):
        signature = {"author": "Ada", "author_location": "Oslo", "author_quote": "Less is more."}
        self.sidecar.control("seed", {"custom_targets": [{"slug": "ada-warm", "name": "Ada Warm", "domain": "room",
                                                          "base_reference": "harman", "bands": [], "signature": signature}]})
        listed = self.sidecar.json("/api/v1/targets/custom")[1]
        self.assertEqual((listed[0]["has_signature"], listed[0]["signature"]), (True, {"author": "Ada", "author_location": "Oslo"}))
        body = {"name": "Ada Warm", "base_reference": "flat", "domain": "room", "bands": []}
        self.assertEqual(self.create(body)[1]["detail"]["resolutions"], ["new_version"])
        self.assertEqual(self.create(body, "?resolution=replace")[0], 409)
        self.assertEqual(self.sidecar.json("/api/v1/targets/custom/ada-warm", "PUT", body)[0], 403)
        self.assertEqual(self.sidecar.json("/api/v1/targets/custom/ada-warm")[1]["signature"], signature)

    def test_synthesis_adds_the_bands_to_the_base_and_refuses_built_in_names(self):
        body = {"name": "Shape", "base_reference": "flat", "domain": "room",
                "bands": [{"zone": "sub", "gain_db": 6, "q": 0.5, "fc_hz": None},
                          {"zone": "presence", "gain_db": 6, "q": 1, "fc_hz": 3000}]}
        self.create(body)
        probe = [60.0, 3000.0, 3000.0 * 2 ** 0.5, 20000.0]
        status, answer = self.sidecar.json("/api/v1/targets/custom/shape/synthesize", "POST", {"frequencies": probe})
        self.assertEqual((status, answer["frequencies"]), (200, probe))
        # The low shelf gives half its gain at its corner (60 Hz); the bell's width at half gain
        # is 1/q octaves, so half an octave above its centre it gives +3 dB. Each is all but 0
        # where the other one acts.
        self.assertAlmostEqual(answer["magnitude_db"][0], 3.0, places=3)
        self.assertAlmostEqual(answer["magnitude_db"][1], 6.0, places=3)
        self.assertAlmostEqual(answer["magnitude_db"][2], 3.0, places=3)
        self.assertAlmostEqual(answer["magnitude_db"][3], 0.0, places=3)
        for name in ("harman", "flat"):
            with self.subTest(name=name):
                self.assertEqual(self.sidecar.json(f"/api/v1/targets/custom/{name}/synthesize", "POST",
                                                   {"frequencies": probe})[0], 404)
        self.assertEqual(self.sidecar.json("/api/v1/targets/custom/shape/synthesize", "POST", {"frequencies": [0]})[0], 422)

    def import_file(self, data, filename="t.sonmerith-target", query=""):
        form, kind = multipart([("file", filename, data, "application/octet-stream")])
        return self.sidecar.json("/api/v1/targets/custom/import" + query, "POST", form, {"Content-Type": kind})

    def test_export_gives_the_file_that_import_takes_back_with_its_conflicts(self):
        self.create({"name": "a/b:c", "base_reference": "gentle_tilt", "domain": "room",
                     "bands": [{"zone": "air", "gain_db": -1.5, "q": 0.8, "fc_hz": 6000}]})
        status, exported = self.sidecar.call("/api/v1/targets/custom/a-b-c/export")
        self.assertEqual(status, 200)
        document = json.loads(exported)
        self.assertEqual((document["format"], document["name"], document["bands"][0]["fc_hz"]),
                         ("sonmerith-target", "a/b:c", 6000))
        status, answer = self.import_file(exported)
        self.assertEqual((status, answer["detail"]), (409, {
            "code": "exists", "message": "A target named “a-b-c” already exists.", "can_overwrite": True,
            "slug": "a-b-c", "existing_signature": None, "incoming_signature": None,
            "suggested_copy_name": "a/b:c (copy)"}))
        self.assertEqual(self.import_file(exported, query="?overwrite=true"),
                         (200, {"slug": "a-b-c", "name": "a/b:c", "domain": "room"}))
        self.assertEqual(self.import_file(exported, query="?as_copy=true")[1],
                         {"slug": "a-b-c-copy", "name": "a/b:c (copy)", "domain": "room"})
        # A signed copy on disk is trusted: an unsigned file of its name is a mismatch, never replaced.
        signed = dict(document, name="Signed", signature={"author": "Ada", "author_location": None, "author_quote": "Hi"})
        self.assertEqual(self.import_file(json.dumps(signed).encode(), "s.json")[0], 200)
        unsigned = json.dumps(dict(signed, signature=None)).encode()
        for query in ("", "?overwrite=true"):
            with self.subTest(query=query):
                status, answer = self.import_file(unsigned, query=query)
                self.assertEqual((status, answer["detail"]["code"], answer["detail"]["can_overwrite"],
                                  answer["detail"]["existing_signature"], answer["detail"]["incoming_signature"]),
                                 (409, "signature_mismatch", False, {"author": "Ada", "author_location": None}, None))
        headphone = json.dumps(dict(document, name="Cans", domain="headphone")).encode()
        self.assertEqual(self.import_file(headphone)[1], {"slug": "cans", "name": "Cans", "domain": "headphone"})
        for data, filename in ((b"not json", "x.json"), (exported, "x.txt"),
                               (json.dumps(dict(document, bands="none")).encode(), "x.json")):
            with self.subTest(filename=filename, data=data[:20]):
                self.assertEqual(self.import_file(data, filename)[0], 422)


if __name__ == "__main__":
    unittest.main()
