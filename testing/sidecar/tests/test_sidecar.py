"""The test sidecar against its contract: real processes, real HTTP, sox as the judge of the
sweep. Run by CTest; each case starts its own server on a free port."""

import json
import os
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.request

HERE = os.path.dirname(os.path.realpath(__file__))
SIDECAR = os.path.join(HERE, "..", "sonmerith_engine.py")
FOREIGN = os.path.join(HERE, "..", "foreign_server.py")
NONCE = "0123456789abcdef0123456789abcdef"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def request(url, method="GET", body=None, headers=None, timeout=5):
    req = urllib.request.Request(url, data=body, method=method, headers=headers or {})
    try:
        with urllib.request.urlopen(req, timeout=timeout) as answer:
            return answer.status, dict(answer.headers), answer.read()
    except urllib.error.HTTPError as answer:
        return answer.code, dict(answer.headers), answer.read()


class Sidecar:
    def __init__(self, mode="", extra_env=None):
        self.port = free_port()
        # The sidecar keeps the last active profile under HOME; never the developer's own.
        self.home = tempfile.TemporaryDirectory()
        env = dict(os.environ)
        env.update({"HOME": self.home.name, "SONMERITH_ENGINE_PORT": str(self.port), "SONMERITH_ENGINE_NONCE": NONCE,
                    "SONMERITH_APP_PID": str(os.getpid()), "SONMERITH_TEST_SIDECAR": mode})
        env.update(extra_env or {})
        self.process = subprocess.Popen([sys.executable, SIDECAR], env=env, stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.base = f"http://127.0.0.1:{self.port}"

    def wait_listening(self, limit_s=10):
        deadline = time.monotonic() + limit_s
        while time.monotonic() < deadline:
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=0.2):
                    return
            except OSError:
                if self.process.poll() is not None:
                    raise AssertionError("sidecar exited before listening")
                time.sleep(0.05)
        raise AssertionError("sidecar never listened")

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
        if not self.process.stdin.closed:
            self.process.stdin.close()
        out, err = self.process.stdout.read(), self.process.stderr.read()
        self.process.wait(10)
        self.home.cleanup()
        return out, err


class HealthAndCors(unittest.TestCase):
    def setUp(self):
        self.sidecar = Sidecar()
        self.sidecar.wait_listening()

    def tearDown(self):
        self.sidecar.stop()

    def test_health_echoes_the_nonce_with_a_version(self):
        status, _, body = request(self.sidecar.base + "/health")
        self.assertEqual(status, 200)
        answer = json.loads(body)
        self.assertEqual(answer["nonce"], NONCE)
        self.assertIsInstance(answer["version"], str)

    def test_only_the_app_origin_may_read_answers(self):
        _, headers, _ = request(self.sidecar.base + "/health",
                                headers={"Origin": "sonmerith://localhost"})
        self.assertEqual(headers.get("Access-Control-Allow-Origin"), "sonmerith://localhost")
        for other in ("http://evil.example", "null"):
            _, headers, _ = request(self.sidecar.base + "/health", headers={"Origin": other})
            self.assertNotIn("Access-Control-Allow-Origin", headers)
        status, headers, _ = request(self.sidecar.base + "/api/v1/presence/last-active", "OPTIONS",
                                     headers={"Origin": "sonmerith://localhost",
                                              "Access-Control-Request-Method": "POST"})
        self.assertEqual(status, 204)
        self.assertEqual(headers.get("Access-Control-Allow-Origin"), "sonmerith://localhost")
        self.assertIn("Content-Type", headers.get("Access-Control-Allow-Headers", ""))

    def test_last_active_is_kept_and_reported_by_presence(self):
        status, _, body = request(self.sidecar.base + "/api/v1/presence")
        self.assertEqual(status, 200)
        self.assertIsNone(json.loads(body)["app"]["active_profile"])
        status, _, _ = request(self.sidecar.base + "/api/v1/presence/last-active", "POST",
                               b'{"intensity":7,"profile":"room.sonmerith"}',
                               {"Content-Type": "application/json"})
        self.assertEqual(status, 200)
        _, _, body = request(self.sidecar.base + "/api/v1/presence")
        self.assertEqual(json.loads(body)["app"]["active_profile"], "room.sonmerith")
        self.assertEqual(json.loads(body)["plugins"], [])

    def test_last_active_refuses_what_it_cannot_keep(self):
        cases = [
            (b'{"intensity":0,"profile":"room.sonmerith"}', "application/json", 400),
            (b'{"intensity":11,"profile":"room.sonmerith"}', "application/json", 400),
            (b'{"intensity":5,"profile":"room"}', "application/json", 400),
            (b'not json', "application/json", 400),
            (b'{"intensity":5,"profile":"room.sonmerith"}', "text/plain", 415),
        ]
        for body, kind, expected in cases:
            with self.subTest(body=body, kind=kind):
                status, _, _ = request(self.sidecar.base + "/api/v1/presence/last-active", "POST",
                                       body, {"Content-Type": kind})
                self.assertEqual(status, expected)


class Sweep(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.sidecar = Sidecar()
        cls.sidecar.wait_listening()

    @classmethod
    def tearDownClass(cls):
        cls.sidecar.stop()

    def fetch(self, query):
        return request(self.sidecar.base + "/api/v1/capture/sweep?" + query)

    def sox(self, path, *args):
        done = subprocess.run(["sox", path, "-n", *args], capture_output=True, text=True)
        return done.stderr

    def test_sweep_is_a_48k_float_wav_rising_exponentially(self):
        status, headers, body = self.fetch("duration_s=2&start_hz=100&end_hz=10000")
        self.assertEqual(status, 200)
        self.assertEqual(headers["Content-Type"], "audio/wav")
        with tempfile.NamedTemporaryFile(suffix=".wav") as f:
            f.write(body)
            f.flush()
            info = subprocess.run(["soxi", f.name], capture_output=True, text=True).stdout
            self.assertIn("Sample Rate    : 48000", info)
            self.assertIn("Channels       : 1", info)
            self.assertIn("96000 samples", info)
            self.assertIn("32-bit Floating Point PCM", info)

            # An exponential sweep from 100 Hz to 10 kHz over 2 s passes 1 kHz at 1 s; sox's rough
            # frequency of a short window around a time is the instantaneous frequency there.
            def rough_hz(at_s):
                report = self.sox(f.name, "trim", str(at_s - 0.01), "0.02", "stat")
                line = next(l for l in report.splitlines() if l.startswith("Rough   frequency"))
                return float(line.split(":")[1])

            for at_s, expected in ((0.5, 100 * 100 ** 0.25), (1.0, 1000), (1.5, 100 * 100 ** 0.75)):
                with self.subTest(at_s=at_s):
                    self.assertAlmostEqual(rough_hz(at_s) / expected, 1.0, delta=0.1)

    def test_bad_queries_are_refused_with_400(self):
        for query in ("duration_s=x&start_hz=100&end_hz=200", "start_hz=100&end_hz=200",
                      "duration_s=1&start_hz=300&end_hz=200", "duration_s=0&start_hz=1&end_hz=2",
                      "duration_s=nan&start_hz=1&end_hz=2", "duration_s=1&start_hz=1&end_hz=30000"):
            with self.subTest(query=query):
                status, _, body = self.fetch(query)
                self.assertEqual(status, 400)
                self.assertIn("error", json.loads(body))


class Modes(unittest.TestCase):
    def test_wrong_nonce_applies_only_to_its_port(self):
        for mode, expect_own_nonce in (("wrong-nonce@1", True), ("wrong-nonce", False)):
            with self.subTest(mode=mode):
                sidecar = Sidecar(mode)
                try:
                    sidecar.wait_listening()
                    _, _, body = request(sidecar.base + "/health")
                    self.assertEqual(json.loads(body)["nonce"] == NONCE, expect_own_nonce)
                finally:
                    sidecar.stop()

    def test_never_healthy_answers_503(self):
        sidecar = Sidecar("never-healthy")
        try:
            sidecar.wait_listening()
            status, _, _ = request(sidecar.base + "/health")
            self.assertEqual(status, 503)
        finally:
            sidecar.stop()

    def test_exit_mode_exits_with_its_start_lines(self):
        sidecar = Sidecar("exit")
        code = sidecar.process.wait(10)
        out, err = sidecar.stop()
        self.assertEqual(code, 3)
        self.assertIn(b"starting on", out)
        self.assertIn(b"modes: exit", err)

    def test_term_ends_with_code_0_unless_ignored(self):
        plain = Sidecar()
        plain.wait_listening()
        plain.process.terminate()
        self.assertEqual(plain.process.wait(10), 0)
        plain.stop()
        stubborn = Sidecar("ignore-term")
        stubborn.wait_listening()
        stubborn.process.terminate()
        with self.assertRaises(subprocess.TimeoutExpired):
            stubborn.process.wait(0.5)
        stubborn.process.kill()
        self.assertEqual(stubborn.process.wait(10), -9)
        stubborn.stop()

    def test_chatty_writes_invalid_utf8_and_an_unterminated_line(self):
        sidecar = Sidecar("chatty")
        sidecar.wait_listening()
        sidecar.process.terminate()
        out, err = sidecar.process.communicate(timeout=10)
        self.assertIn(b"\xff\xfe", out)
        self.assertTrue(err.endswith(b"a line without its line feed") or
                        b"a line without its line feed" in err.splitlines()[-1])

    def test_closing_stdin_ends_it(self):
        sidecar = Sidecar()
        sidecar.wait_listening()
        sidecar.process.stdin.close()
        self.assertEqual(sidecar.process.wait(10), 0)
        sidecar.stop()

    def test_owner_gone_ends_it(self):
        owner = subprocess.Popen(["sleep", "30"])
        sidecar = Sidecar(extra_env={"SONMERITH_APP_PID": str(owner.pid)})
        try:
            sidecar.wait_listening()
            self.assertIsNone(sidecar.process.poll())
            owner.kill()
            owner.wait()
            self.assertEqual(sidecar.process.wait(10), 0)
        finally:
            sidecar.stop()

    def test_foreign_server_holds_its_port(self):
        port = free_port()
        foreign = subprocess.Popen([sys.executable, FOREIGN, "--ports", str(port), "--status", "404"],
                                   stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        try:
            self.assertEqual(foreign.stdout.readline().strip(), f"LISTENING {port}".encode())
            status, _, _ = request(f"http://127.0.0.1:{port}/health")
            self.assertEqual(status, 404)
        finally:
            foreign.stdin.close()
            foreign.wait(10)


def reset_connection(sock):
    """Closes with a reset, as a peer that quits or reloads mid-answer does."""
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    sock.close()


def open_sockets(pid):
    """How many sockets the process holds: its listener and each connection it has not closed."""
    count = 0
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            count += os.readlink(f"/proc/{pid}/fd/{fd}").startswith("socket:")
        except OSError:
            pass  # closed meanwhile
    return count


class PeerGoneAway(unittest.TestCase):
    """A peer that goes away mid-request is no fault of the server: nothing on its console."""

    def setUp(self):
        self.sidecar = Sidecar(extra_env={"SONMERITH_TEST_SIDECAR_CONTROL": "1"})
        self.sidecar.wait_listening()

    def tearDown(self):
        self.sidecar.stop()

    def control(self, path, body):
        status, _, answer = request(self.sidecar.base + "/test/ui/" + path, "POST", json.dumps(body).encode(),
                                    {"Content-Type": "application/json"})
        self.assertEqual(status, 200, answer)

    def wait_until(self, what, predicate, limit_s=30):
        deadline = time.monotonic() + limit_s
        while not predicate():
            if time.monotonic() > deadline:
                self.fail(f"never saw {what}")
            time.sleep(0.05)

    def logged(self, line):
        _, _, body = request(self.sidecar.base + "/test/ui/requests")
        return any(f"{r['method']} {r['path']}" == line for r in json.loads(body)["requests"])

    def answer_to_a_reset_peer(self):
        # The answer is held until the peer has gone, so the server's write meets the reset.
        self.control("fault", {"method": "GET", "path": "/api/v1/presence", "hold": "gone"})
        sock = socket.create_connection(("127.0.0.1", self.sidecar.port))
        sock.sendall(b"GET /api/v1/presence HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
        self.wait_until("the held request", lambda: self.logged("GET /api/v1/presence"))
        reset_connection(sock)
        self.control("release", {"hold": "gone"})

    def answer_to_a_closed_peer(self):
        # A page that reloads closes its end in the ordinary way; the answer's headers reach a
        # closed socket, and the body meets the reset that earns.
        self.control("fault", {"method": "GET", "path": "/api/v1/presence", "hold": "closed"})
        sock = socket.create_connection(("127.0.0.1", self.sidecar.port))
        sock.sendall(b"GET /api/v1/presence HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
        self.wait_until("the held request", lambda: self.logged("GET /api/v1/presence"))
        sock.close()
        self.control("release", {"hold": "closed"})

    def body_from_a_reset_peer(self):
        sock = socket.create_connection(("127.0.0.1", self.sidecar.port))
        sock.sendall(b"POST /api/v1/presence/last-active HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                     b"Content-Type: application/json\r\nContent-Length: 1000\r\n\r\n{\"intensity\"")
        # Accepted: the server now reads the body that will never come.
        self.wait_until("the connection accepted", lambda: open_sockets(self.sidecar.process.pid) == 2)
        reset_connection(sock)

    def test_a_peer_gone_mid_request_leaves_no_traceback(self):
        cases = [
            ("the peer reset the connection before its answer was written", self.answer_to_a_reset_peer),
            ("the peer closed the connection before its answer was written", self.answer_to_a_closed_peer),
            ("the peer reset the connection while its body was being read", self.body_from_a_reset_peer),
        ]
        for why, case in cases:
            with self.subTest(why):
                case()
                # Every connection closed: the server has dealt with the failed one.
                self.wait_until("every connection closed", lambda: open_sockets(self.sidecar.process.pid) == 1)
        status, _, _ = request(self.sidecar.base + "/health")
        self.assertEqual(status, 200)
        self.assertIsNone(self.sidecar.process.poll())
        _, err = self.sidecar.stop()
        for sign in (b"Traceback", b"Exception occurred", b"Error"):
            self.assertNotIn(sign, err, err.decode("utf-8", "replace"))


if __name__ == "__main__":
    unittest.main()
