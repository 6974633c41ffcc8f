"""The test sidecar's page endpoints and its control interface: real processes, real HTTP."""

import json
import os
import time
import unittest
import urllib.error
import urllib.request

from harness import Sidecar, profile_bytes


def call(url, method="GET", body=None, headers=None):
    req = urllib.request.Request(url, data=body, method=method, headers=headers or {})
    try:
        with urllib.request.urlopen(req, timeout=5) as answer:
            return answer.status, dict(answer.headers), answer.read()
    except urllib.error.HTTPError as error:
        return error.code, dict(error.headers), error.read()


class UiFrame(unittest.TestCase):
    def setUp(self):
        self.sidecar = Sidecar(origins="http://127.0.0.1:4100,*,http://evil.test,https://127.0.0.1:4101", profiles_dir=True)
        self.base = self.sidecar.base

    def tearDown(self):
        self.sidecar.close()

    def test_profiles_lists_real_files_and_their_parse_errors(self):
        status, _, body = call(self.base + "/api/v1/profiles")
        self.assertEqual((status, json.loads(body)), (200, {"profiles": [], "profile_count": 0}))
        with open(os.path.join(self.sidecar.profiles, "room_b3.sonmerith"), "wb") as f:
            f.write(profile_bytes({"room_name": "Den", "target_curve": "Harman-like", "sample_rate": 48000,
                                   "num_levels": 2, "levels": [{"level": 1}, {"level": 2}]}))
        with open(os.path.join(self.sidecar.profiles, "broken.sonmerith"), "wb") as f:
            f.write(b"not a profile")
        with open(os.path.join(self.sidecar.profiles, "notes.txt"), "wb") as f:
            f.write(b"ignored")
        listed = json.loads(call(self.base + "/api/v1/profiles")[2])
        self.assertEqual(listed["profile_count"], 2)
        broken, room = listed["profiles"]
        path = os.path.join(self.sidecar.profiles, "broken.sonmerith")
        self.assertEqual({k: v for k, v in broken.items() if k != "modified_at"},
                         {"slug": "broken", "filename": "broken.sonmerith", "size_bytes": 13, "file_path": path,
                          "parse_error": "not a Sonmerith profile (bad magic)"})
        self.assertAlmostEqual(broken["modified_at"], time.time(), delta=60)
        self.assertEqual((room["slug"], room["room_name"], room["target_curve"], room["levels"]),
                         ("room_b3", "Den", "Harman-like", [1, 2]))
        self.assertNotIn("parse_error", room)

    def test_cors_admits_the_app_scheme_and_loopback_origins_only(self):
        for origin, allowed in [("sonmerith://localhost", True), ("http://127.0.0.1:4100", True),
                                ("http://evil.test", False), ("https://127.0.0.1:4101", False),
                                ("http://127.0.0.1:4102", False), ("null", False)]:
            _, headers, _ = call(self.base + "/api/v1/profiles", headers={"Origin": origin})
            self.assertEqual(headers.get("Access-Control-Allow-Origin"), origin if allowed else None, origin)
            self.assertNotEqual(headers.get("Access-Control-Allow-Origin"), "*")

    def fault(self, **fault):
        status, _, _ = call(self.base + "/test/ui/fault", "POST", json.dumps(fault).encode())
        self.assertEqual(status, 200)

    def test_route_faults_answer_in_the_shapes_asked_for(self):
        self.fault(path="/api/v1/profiles", status=422, detail=[{"msg": "bad", "loc": ["q", "x"]}], times=1)
        self.fault(path="/api/v1/profiles", body="<html>", status=500, times=1)
        self.fault(path="/api/v1/profiles", no_content=True, times=1)
        self.fault(path="/api/v1/profiles", empty=True, times=1)
        self.assertEqual(call(self.base + "/api/v1/profiles")[::2], (422, b'{"detail":[{"msg":"bad","loc":["q","x"]}]}'))
        status, headers, body = call(self.base + "/api/v1/profiles")
        self.assertEqual((status, headers["Content-Type"], body), (500, "text/plain", b"<html>"))
        self.assertEqual(call(self.base + "/api/v1/profiles")[::2], (204, b""))
        status, headers, body = call(self.base + "/api/v1/profiles")
        self.assertEqual((status, headers["Content-Length"], body), (200, "0", b""))
        self.assertEqual(call(self.base + "/api/v1/profiles")[0], 200)

    def test_dropped_connections_and_all_down(self):
        self.fault(path="/api/v1/profiles", drop=True, times=1)
        with self.assertRaises((urllib.error.URLError, ConnectionError, http_client_errors())):
            call(self.base + "/api/v1/profiles")
        self.assertEqual(call(self.base + "/api/v1/profiles")[0], 200)
        call(self.base + "/test/ui/all-down", "POST", b'{"down": true}')
        with self.assertRaises((urllib.error.URLError, ConnectionError, http_client_errors())):
            call(self.base + "/api/v1/presence")
        self.assertEqual(call(self.base + "/health")[0], 200)
        call(self.base + "/test/ui/reset", "POST", b"")
        self.assertEqual(call(self.base + "/api/v1/presence")[0], 200)

    def test_a_delay_holds_the_answer(self):
        self.fault(path="/api/v1/profiles", delay_ms=300, times=1)
        started = time.monotonic()
        self.assertEqual(call(self.base + "/api/v1/profiles")[0], 200)
        self.assertGreaterEqual(time.monotonic() - started, 0.3)

    def test_the_request_log_keeps_bodies_form_fields_and_origins(self):
        boundary = "XyZ"
        form = (f"--{boundary}\r\nContent-Disposition: form-data; name=\"mic_id\"\r\n\r\numik-1\r\n"
                f"--{boundary}\r\nContent-Disposition: form-data; name=\"file\"; filename=\"cal.txt\"\r\n"
                f"Content-Type: text/plain\r\n\r\n20 0.1\r\n--{boundary}--\r\n").encode()
        call(self.base + "/api/v1/mic-library", "PUT", form, {"Content-Type": f"multipart/form-data; boundary={boundary}"})
        call(self.base + "/api/v1/profiles?x=a%2Fb", headers={"Origin": "http://127.0.0.1:4100"})
        log = json.loads(call(self.base + "/test/ui/requests")[2])["requests"]
        self.assertEqual(log[0]["form"], [{"name": "mic_id", "value": "umik-1"},
                                          {"name": "file", "filename": "cal.txt", "size": 6}])
        self.assertEqual((log[1]["method"], log[1]["path"], log[1]["query"], log[1]["origin"]),
                         ("GET", "/api/v1/profiles", {"x": ["a/b"]}, "http://127.0.0.1:4100"))


class WithoutControl(unittest.TestCase):
    def test_the_control_interface_is_absent_unless_switched_on(self):
        sidecar = Sidecar(control=False, profiles_dir=True)
        try:
            self.assertEqual(call(sidecar.base + "/test/ui/fault", "POST", b'{"path":"/api/v1/profiles"}')[0], 404)
            self.assertEqual(call(sidecar.base + "/test/ui/requests")[0], 404)
            self.assertEqual(call(sidecar.base + "/api/v1/profiles")[0], 200)
        finally:
            sidecar.close()


def http_client_errors():
    import http.client
    return http.client.HTTPException


if __name__ == "__main__":
    unittest.main()
