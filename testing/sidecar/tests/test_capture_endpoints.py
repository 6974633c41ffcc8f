"""The test sidecar's capture-session endpoints and microphone library, driven the way the
capture wizard and the native measurement commands drive them: the sweeps are fetched from the
sidecar itself and laid into synthetic recordings with known delays, gains and noise."""

import array
import json
import random
import struct
import sys
import unittest

from harness import Sidecar, multipart

RATE = 48000
BRIEF_S = 1.2
STAGE1 = {
    "audio_config": {"input_device": "usb-in", "output_device": "usb-out", "sample_rate": 48000,
                     "input_channel": 0, "output_channel_l": 0, "output_channel_r": 1},
    "stage_1_state": {"mic_cal_path": "", "mic_input_channel": 0, "mic_model_detected": "Behringer ECM8000",
                      "mic_id": "ecm8000", "mic_cal_source": "generic", "mic_gain_level_db": -21.0},
}
SEVEN = {"completeness", "mic_calibration", "repeatability", "timing_integrity", "signal_quality",
         "lr_consistency", "capture_noise_score"}


def wav_floats(data):
    """The samples of a mono float WAV, whatever chunks it carries."""
    at = 12
    while at + 8 <= len(data):
        tag, size = struct.unpack_from("<4sI", data, at)
        if tag == b"data":
            samples = array.array("f")
            samples.frombytes(data[at + 8:at + 8 + size])
            if sys.byteorder != "little":
                samples.byteswap()
            return samples
        at += 8 + size + (size & 1)
    raise AssertionError("no data chunk")


def capture_wav(samples, rate=RATE):
    """The wizard's upload file: a 44-byte header and the float samples."""
    data = array.array("f", samples)
    if sys.byteorder != "little":
        data.byteswap()
    raw = data.tobytes()
    return (b"RIFF" + struct.pack("<I", 36 + len(raw)) + b"WAVE" + b"fmt " +
            struct.pack("<IHHIIHH", 16, 3, 1, rate, 4 * rate, 4, 32) + b"data" + struct.pack("<I", len(raw)) + raw)


def noise_floor(count, level, seed):
    rng = random.Random(seed)
    return [rng.gauss(0.0, level) for _ in range(count)]


def lay(recording, sweep, at, gain=1.0):
    for i, value in enumerate(sweep):
        if 0 <= at + i < len(recording):
            recording[at + i] += gain * value


class CaptureSessions(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.sidecar = Sidecar("brief-sweeps", {"SONMERITH_TEST_SIDECAR_LONG_SWEEP_S": str(BRIEF_S)})
        cls.ping = wav_floats(cls.fetch_sweep(0.3, 100, 22000))
        cls.short = cls.ping
        cls.long = wav_floats(cls.fetch_sweep(25, 20, 20000))

    @classmethod
    def tearDownClass(cls):
        cls.sidecar.close()

    @classmethod
    def fetch_sweep(cls, duration, low, high):
        status, data = cls.sidecar.call(f"/api/v1/capture/sweep?duration_s={duration}&start_hz={low}&end_hz={high}")
        assert status == 200
        return data

    def new_session(self):
        status, answer = self.sidecar.json("/api/v1/capture/sessions", "POST")
        self.assertEqual(status, 200)
        self.assertIsInstance(answer["session_id"], str)
        return answer["session_id"]

    # ---- centering ---------------------------------------------------------------------------

    def ping_recording(self, left_delay, right_delay, gain=0.3, noise=0.001, seed=1):
        separation, total = 21600, 67200
        recording = noise_floor(total, noise, seed)
        lay(recording, self.ping, 2400 + left_delay, gain)
        lay(recording, self.ping, 2400 + separation + right_delay, gain)
        return {"capture": recording, "separation_samples": separation, "sr": RATE}

    def test_centering_offset_comes_from_the_arrivals_of_the_two_pings(self):
        session = self.new_session()
        for left, right, gain in ((100, 100, 0.3), (100, 99, 0.3), (100, 101, -0.05), (140, 112, 0.3), (300, 272, 0.02),
                                 (6000, 5990, 0.3)):  # the left ping still sounding past the spacing
            with self.subTest(left=left, right=right, gain=gain):
                status, answer = self.sidecar.json(f"/api/v1/capture/sessions/{session}/centering/measure", "POST",
                                                   self.ping_recording(left, right, gain))
                self.assertEqual(status, 200, answer)
                expected = (left - right) / RATE * 34300 / 2
                self.assertAlmostEqual(answer["offset_cm"], expected, places=6)

    def test_centering_refuses_silence_and_malformed_bodies(self):
        session = self.new_session()
        base = f"/api/v1/capture/sessions/{session}/centering/measure"
        silent = {"capture": [0.0] * 67200, "separation_samples": 21600, "sr": RATE}
        self.assertEqual(self.sidecar.json(base, "POST", silent), (422, {"detail": "no ping found in the recording"}))
        for body in ({"capture": [0.0] * 100, "separation_samples": 21600, "sr": RATE},
                     {"capture": "x", "separation_samples": 21600, "sr": RATE},
                     {"capture": [0.0] * 67200, "separation_samples": 0, "sr": RATE},
                     {"capture": [0.0] * 67200, "separation_samples": 21600}):
            with self.subTest(keys=sorted(body)):
                self.assertEqual(self.sidecar.json(base, "POST", body)[0], 422)
        self.assertEqual(self.sidecar.json("/api/v1/capture/sessions/nope/centering/measure", "POST", silent),
                         (404, {"detail": "session not found"}))

    # ---- positions ---------------------------------------------------------------------------

    def position_form(self, position, recording=None, *, left_delay=240, right_delay=250, noise=0.0005,
                      claim_shift=0, noise_warning=False, snr="31.5", right_gain=0.25, wav=None, seed=3):
        length = len(self.long)
        long_l, long_r = 62400, 62400 + round((length / RATE + 1.8) * RATE)
        if recording is None:
            recording = noise_floor(long_r + length + 43200, noise, seed)
            lay(recording, self.short, 14400 + left_delay, 0.25)
            lay(recording, self.long, long_l + left_delay, 0.25)
            lay(recording, self.long, long_r + right_delay, right_gain)
        fields = [("capture", f"{position}.wav", wav or capture_wav(recording), "audio/wav"),
                  ("short_start", "14400"), ("long_l_start", str(long_l + claim_shift)), ("long_r_start", str(long_r)),
                  ("short_duration_s", "0.3"), ("long_duration_s", repr(length / RATE)), ("start_hz", "20"),
                  ("end_hz", "20000"), ("pre_sweep_noise_db", "-66.1"), ("noise_warning", "true" if noise_warning else "false")]
        if snr is not None:
            fields.append(("pre_sweep_snr_db", snr))
        return fields

    def upload(self, session, position, fields):
        body, kind = multipart(fields)
        return self.sidecar.json(f"/api/v1/capture/sessions/{session}/positions/{position}", "POST", body, {"Content-Type": kind})

    def test_brief_sweeps_mode_shortens_only_the_long_sweep(self):
        self.assertEqual(len(self.long), round(BRIEF_S * RATE))
        self.assertEqual(len(self.ping), round(0.3 * RATE))

    def test_a_good_capture_passes_both_sweeps_and_counts_as_completed(self):
        session = self.new_session()
        self.assertEqual(self.sidecar.json(f"/api/v1/capture/sessions/{session}/stage1", "PUT", STAGE1),
                         (200, {"completed_positions": []}))
        status, answer = self.upload(session, "P1", self.position_form("P1", left_delay=240, right_delay=264))
        self.assertEqual(status, 200, answer)
        self.assertEqual((answer["l_sanity"], answer["r_sanity"]), ({"passed": True}, {"passed": True}))
        self.assertAlmostEqual(answer["inter_speaker_delay_ms"], 24 / RATE * 1000, delta=0.05)
        self.assertGreater(answer["anchor_prominence_db"], 40)
        self.assertEqual(self.sidecar.json(f"/api/v1/capture/sessions/{session}/stage1", "PUT", STAGE1)[1],
                         {"completed_positions": ["P1"]})
        logged = next(r for r in self.sidecar.requests_logged() if r["path"].endswith("/positions/P1"))
        form = logged["form"]
        self.assertEqual([f["name"] for f in form], [f[0] for f in self.position_form("P1")])
        self.assertEqual((form[0]["filename"], form[0]["size"]), ("P1.wav", 44 + 4 * (62400 + round((len(self.long) / RATE + 1.8) * RATE) + len(self.long) + 43200)))
        self.assertRegex(logged["body"], r"^\(multipart body of \d+ bytes\)$")

    def test_sanity_fails_with_a_reason_for_bad_headers_lying_offsets_and_missing_sweeps(self):
        session = self.new_session()
        good = capture_wav([0.0] * 10)
        with_fact = good[:4] + struct.pack("<I", 36 + 12 + 40) + good[8:36] + b"fact" + struct.pack("<II", 4, 10) + good[36:]
        stereo = good[:22] + struct.pack("<H", 2) + good[24:]
        for name, wav, words in (("fact chunk", with_fact, "data tag"), ("two channels", stereo, "channels")):
            with self.subTest(name=name):
                status, answer = self.upload(session, "P2", self.position_form("P2", wav=wav))
                self.assertEqual(status, 200)
                self.assertFalse(answer["l_sanity"]["passed"])
                self.assertIn("WAV header", answer["l_sanity"]["reason"])
                self.assertIn(words, answer["l_sanity"]["reason"])
                self.assertNotIn("inter_speaker_delay_ms", answer)
        status, answer = self.upload(session, "P2", self.position_form("P2", claim_shift=12000))
        self.assertEqual((answer["l_sanity"]["passed"], answer["r_sanity"]), (False, {"passed": True}))
        self.assertIn("before the left sweep was played", answer["l_sanity"]["reason"])
        status, answer = self.upload(session, "P2", self.position_form("P2", right_gain=0.0))
        self.assertEqual((answer["l_sanity"], answer["r_sanity"]["passed"]), ({"passed": True}, False))
        self.assertIn("right sweep was not heard", answer["r_sanity"]["reason"])
        self.assertEqual(self.sidecar.json(f"/api/v1/capture/sessions/{session}/positions/P2", "DELETE"),
                         (404, {"detail": "position not yet captured"}))

    def test_sweeps_are_found_over_a_noise_floor_9_db_down_but_not_under_louder_noise(self):
        session = self.new_session()
        # The laid sweeps (0.25 × the served 0.5 amplitude) sit at 20·log10(0.125/√2) ≈ −21 dBFS.
        for noise_dbfs, passed in ((-30, True), (-19, False)):
            with self.subTest(noise_dbfs=noise_dbfs):
                status, answer = self.upload(session, "P3", self.position_form("P3", noise=10 ** (noise_dbfs / 20), seed=9))
                self.assertEqual(status, 200)
                self.assertEqual((answer["l_sanity"]["passed"], answer["r_sanity"]["passed"]), (passed, passed), answer)
                if not passed:
                    self.assertEqual(answer["l_sanity"]["reason"], "the left sweep was not heard above the background noise")

    def test_malformed_uploads_are_refused(self):
        session = self.new_session()
        form = self.position_form("P1")
        for name, fields, status in (("out of order", [form[0], form[2], form[1]] + form[3:], 422),
                                     ("missing noise_warning", form[:9], 422),
                                     ("not a number", form[:1] + [("short_start", "x")] + form[2:], 422),
                                     ("wrong file name", [("capture", "x.wav", form[0][2], "audio/wav")] + form[1:], 422)):
            with self.subTest(name=name):
                self.assertEqual(self.upload(session, "P1", fields)[0], status)
        self.assertEqual(self.upload(session, "P4", form), (404, {"detail": "unknown position"}))
        self.assertEqual(self.upload("nope", "P1", form), (404, {"detail": "session not found"}))

    def test_retake_qualify_and_the_attached_mic(self):
        session = self.new_session()
        body, kind = multipart([("mic_id", "ecm8000"), ("use_generic", "true")])
        self.assertEqual(self.sidecar.json("/api/v1/mic-library", "PUT", body, {"Content-Type": kind})[0], 200)
        self.assertEqual(self.sidecar.json(f"/api/v1/capture/sessions/{session}/attach-mic", "POST"), (200, {}))
        for position, seed in (("P1", 4), ("P2", 5)):
            self.assertEqual(self.upload(session, position, self.position_form(position, seed=seed, noise_warning=position == "P2"))[1]["r_sanity"],
                             {"passed": True})
        status, answer = self.sidecar.json(f"/api/v1/capture/sessions/{session}/qualify", "POST")
        self.assertEqual(status, 400)
        self.assertTrue(answer["detail"].startswith("complete all 3 positions"), answer)
        self.assertIn("P3", answer["detail"])
        self.upload(session, "P3", self.position_form("P3", seed=6, snr=None))
        self.assertEqual(self.sidecar.json(f"/api/v1/capture/sessions/{session}/positions/P2", "DELETE"), (200, {}))
        self.assertIn("P2", self.sidecar.json(f"/api/v1/capture/sessions/{session}/qualify", "POST")[1]["detail"])
        self.upload(session, "P2", self.position_form("P2", seed=7, noise_warning=True))
        self.assertEqual(self.sidecar.json(f"/api/v1/capture/sessions/{session}/stage1", "PUT", STAGE1)[1],
                         {"completed_positions": ["P1", "P3", "P2"]})
        status, answer = self.sidecar.json(f"/api/v1/capture/sessions/{session}/qualify", "POST")
        self.assertEqual(status, 200)
        self.assertEqual(set(answer), {"capability", "confidence", "dimensions", "warnings"})
        self.assertEqual(set(answer["dimensions"]), SEVEN)
        self.assertEqual(answer["dimensions"]["mic_calibration"], 0.7)
        self.assertEqual(answer["dimensions"]["completeness"], 1.0)
        self.assertGreater(answer["dimensions"]["signal_quality"], 0.8)
        self.assertIn(answer["capability"], ("full", "magnitude_first"))
        self.assertTrue(0 <= answer["confidence"] <= 1)
        self.assertIn("P2 was captured over loud background noise.", answer["warnings"])
        self.assertTrue(any("typical model curve" in w for w in answer["warnings"]))
        # The generate page reads the same session: qualified, two measurements per position,
        # the overall confidence under qualification.confidence.
        read = self.sidecar.json(f"/api/v1/sessions/{session}")[1]
        self.assertEqual((read["kind"], read["status"], read["qualification"]["confidence"]["overall"],
                          read["qualification"]["capability"]), ("capture", "qualified", answer["confidence"], answer["capability"]))
        self.assertEqual([(m["position"], m["channel"]) for m in read["measurements"]],
                         [("P1", "L"), ("P1", "R"), ("P3", "L"), ("P3", "R"), ("P2", "L"), ("P2", "R")])
        seeded = {"capability": "redo", "confidence": 0.2, "dimensions": {"completeness": 1.0}, "warnings": ["w"]}
        self.sidecar.control("seed", {"qualify": seeded})
        self.assertEqual(self.sidecar.json(f"/api/v1/capture/sessions/{session}/qualify", "POST"), (200, seeded))
        self.sidecar.control("seed", {"qualify": None})

    def test_stage1_checks_its_two_objects(self):
        session = self.new_session()
        broken = json.loads(json.dumps(STAGE1))
        del broken["stage_1_state"]["mic_id"]
        self.assertEqual(self.sidecar.json(f"/api/v1/capture/sessions/{session}/stage1", "PUT", broken),
                         (422, {"detail": "stage_1_state.mic_id is missing"}))
        broken = json.loads(json.dumps(STAGE1))
        broken["audio_config"]["sample_rate"] = "48000"
        self.assertEqual(self.sidecar.json(f"/api/v1/capture/sessions/{session}/stage1", "PUT", broken)[0], 422)
        null_gain = json.loads(json.dumps(STAGE1))
        null_gain["stage_1_state"]["mic_gain_level_db"] = None
        self.assertEqual(self.sidecar.json(f"/api/v1/capture/sessions/{session}/stage1", "PUT", null_gain)[0], 200)


class FullLengthSweep(unittest.TestCase):
    def test_without_the_mode_a_long_sweep_keeps_the_length_asked_for(self):
        sidecar = Sidecar()
        try:
            status, data = sidecar.call("/api/v1/capture/sweep?duration_s=25&start_hz=20&end_hz=20000")
            self.assertEqual(status, 200)
            self.assertEqual(len(wav_floats(data)), 25 * RATE)
        finally:
            sidecar.close()


class Microphones(unittest.TestCase):
    def setUp(self):
        self.sidecar = Sidecar()

    def tearDown(self):
        self.sidecar.close()

    def put(self, fields):
        body, kind = multipart(fields)
        return self.sidecar.json("/api/v1/mic-library", "PUT", body, {"Content-Type": kind})

    def test_known_mics_carry_every_key_the_wizard_reads(self):
        status, answer = self.sidecar.json("/api/v1/mics")
        self.assertEqual(status, 200)
        for mic in answer["mics"]:
            self.assertLessEqual({"id", "brand", "model", "trusted", "cal_source", "acquire_hint", "angle_note"}, set(mic))
        self.assertIn("generic", [m["cal_source"] for m in answer["mics"]])
        self.sidecar.control("seed", {"mics": [{"id": "m1", "brand": "B", "model": "M", "trusted": False,
                                                "cal_source": "vendor", "acquire_hint": "h", "angle_note": None}]})
        self.assertEqual([m["id"] for m in self.sidecar.json("/api/v1/mics")[1]["mics"]], ["m1"])

    def test_an_imported_file_becomes_the_saved_entry_with_its_warnings(self):
        text = ('"Sens Factor =-1.3dB, SERNO: 7001234"\n* 0 deg file\n'
                "20.0 -1.2\n1000\t0.0\n10000 0.8 12\n15000,1.5\n").encode()
        status, entry = self.put([("mic_id", "umik-1"), ("file", "7001234_0deg.txt", text, "text/plain")])
        self.assertEqual(status, 200, entry)
        self.assertEqual({k: entry[k] for k in ("mic_id", "model_label", "cal_source", "cal_filename", "serial", "freq_range", "angle")},
                         {"mic_id": "umik-1", "model_label": "miniDSP UMIK-1", "cal_source": "file", "cal_filename": "7001234_0deg.txt",
                          "serial": "7001234", "freq_range": "20 Hz–15 kHz", "angle": 0})
        self.assertEqual([w["code"] for w in entry["warnings"]], ["angle_not_90", "narrow_range"])
        self.assertTrue(all(isinstance(w["message"], str) and w["message"] for w in entry["warnings"]))
        saved = self.sidecar.json("/api/v1/mic-library")[1]["entry"]
        self.assertEqual(saved["serial"], "7001234")
        self.assertIsInstance(saved["imported_at"], int)

    def test_generic_none_and_refused_imports(self):
        self.assertEqual(self.put([("mic_id", "ecm8000"), ("use_generic", "true")])[1]["cal_source"], "generic")
        none = self.put([("mic_id", "none")])[1]
        self.assertEqual((none["cal_source"], none["warnings"]), ("none", []))
        other = self.put([("mic_id", "other"), ("file", "../../etc/cal.txt", b"20 0\n20000 0\n", "text/plain")])[1]
        self.assertEqual((other["cal_filename"], other["warnings"]), ("cal.txt", []))
        for fields, detail in (([("mic_id", "umik-1"), ("file", "x.txt", b"hello\nworld\n", "text/plain")], "no frequency and dB pairs found"),
                               ([("mic_id", "umik-1"), ("use_generic", "true")], "a typical curve exists only for models without personal calibration"),
                               ([("mic_id", "nope")], "unknown mic_id 'nope'"),
                               ([("mic_id", "umik-1"), ("file", "x.cal", b"\xff\xfe\x00", "text/plain")], "the calibration file is not text")):
            with self.subTest(detail=detail):
                self.assertEqual(self.put(fields), (400, {"detail": detail}))
        self.assertEqual(self.sidecar.json("/api/v1/mic-library")[1]["entry"]["cal_filename"], "cal.txt")


if __name__ == "__main__":
    unittest.main()
