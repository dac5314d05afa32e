"""Reloads that must not hurt a running server: a damaged configuration file
keeps the running settings (and bramblexctl says so), and a slow name
server met by the syslog output's reload holds up no request."""
import os
import signal
import socket
import threading
import time
import unittest

from harness import BUILD_DIR, ServerTestCase

DAMAGED = "[$SYS]\nServerPort = nonsense\n"
SLOW_RESOLVER = os.path.abspath(os.path.join(BUILD_DIR, "tests", "slow_resolver.so"))


def get(port, path, timeout=10):
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as c:
        c.sendall(("GET %s HTTP/1.1\r\nHost: www.example.org\r\nConnection: close\r\n\r\n" % path).encode())
        data = b""
        while True:
            chunk = c.recv(65536)
            if not chunk:
                return data
            data += chunk


class Load:
    """Requests one after another until stopped (bounded in count and time)."""

    def __init__(self, port, limit_seconds=60, limit_count=5000):
        self.port = port
        self.statuses = {}
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self.run, args=(limit_seconds, limit_count), daemon=True)
        self.thread.start()

    def run(self, limit_seconds, limit_count):
        deadline = time.time() + limit_seconds
        for _ in range(limit_count):
            if self.stopping.is_set() or time.time() > deadline:
                return
            status = get(self.port, "/index.html").split(b"\r\n", 1)[0].decode("latin-1")
            self.statuses[status] = self.statuses.get(status, 0) + 1

    def stop(self):
        self.stopping.set()
        self.thread.join(30)
        return self.statuses


class DamagedFileOnReload(ServerTestCase):
    def config(self, timeout=60):
        return {"$SYS": {"TransLevel": 3, "Domains": ["main"], "Timeout": timeout},
                "main": {"HTMLRoot": "htdocs", "names": ["*.example.org"]}}

    def test_running_settings_stay_and_the_reload_says_why(self):
        s = self.make_server(config=self.config())
        s.write_file("htdocs/index.html", "<p>page</p>")
        s.start()
        load = Load(s.port)
        s.write_file("Bramblex.tni.new", DAMAGED)
        os.replace(s.path("Bramblex.tni.new"), s.path("Bramblex.tni"))

        r = s.ctl("reload", check=False)
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertIn("refused the configuration file", r.stderr)
        self.assertIn("keeps the running settings", r.stderr)
        s.wait_for("Configuration file Bramblex.tni is not valid (")
        self.assertIn("; keeping the running settings", s.screen_text())
        # The same through SIGHUP.
        s.signal(signal.SIGHUP)
        s.wait_for("keeping the running settings", count=2)
        time.sleep(0.5)  # requests go on meanwhile

        statuses = load.stop()
        self.assertEqual(list(statuses), ["HTTP/1.1 200 Document follows"], statuses)
        # Logging is still on: a request after the reload is in the log.
        self.assertIn(b" 404 ", get(s.port, "/after-refused-reload.html"))  # the domain is still there
        s.wait_for("< GET /after-refused-reload.html")

        # A good file is taken again, and bramblexctl confirms it.
        s.write_config(dict(self.config(), main={"HTMLRoot": "htdocs", "names": ["other.test"]}))
        self.assertEqual(s.ctl("reload").returncode, 0)
        self.assertIn(b"400 Invalid Host specification", get(s.port, "/index.html"))

    def test_a_missing_file_still_gives_the_defaults(self):
        s = self.make_server(config=self.config())
        s.write_file("htdocs/index.html", "<p>page</p>")
        s.start()
        os.remove(s.path("Bramblex.tni"))
        self.assertEqual(s.ctl("reload").returncode, 0)
        self.assertIn(b"400 Invalid Host specification", get(s.port, "/index.html"))


class SlowNameServer(ServerTestCase):
    DELAY_MS = 3000

    def test_a_syslog_reload_holds_up_no_request(self):
        self.assertTrue(os.path.exists(SLOW_RESOLVER), SLOW_RESOLVER)
        env = {"LD_PRELOAD": SLOW_RESOLVER, "BX_SLOW_RESOLVER_MS": str(self.DELAY_MS),
               "ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0"}
        s = self.make_server(config={"$SYS": {"TransLevel": 2 | 8, "SyslogHost": "127.0.0.1", "Domains": ["main"]},
                                     "main": {"HTMLRoot": "htdocs", "names": ["*"]}}, env=env)
        s.write_file("htdocs/index.html", "<p>page</p>")
        s.start(timeout=30)  # the first lookup is made at start-up
        s.signal(signal.SIGHUP)
        s.wait_for("Reloading the INI data")
        time.sleep(0.3)  # the reload is now inside its lookup
        start = time.monotonic()
        self.assertIn(b"page", get(s.port, "/index.html"))
        self.assertLess(time.monotonic() - start, self.DELAY_MS / 2000.0)


if __name__ == "__main__":
    unittest.main()
