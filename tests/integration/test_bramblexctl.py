"""bramblexctl on its own: configuration file commands, and the answer when no
server runs. No server is started."""
import ctypes
import os
import shutil
import subprocess
import tempfile
import threading
import time
import unittest
import uuid

from harness import BRAMBLEXCTL, tni_text


class Ctl(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="bx-ctl-")
        self.env = dict(os.environ, BRAMBLEX_INSTANCE="ctl-" + uuid.uuid4().hex[:12])

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def ctl(self, *args):
        return subprocess.run([BRAMBLEXCTL] + list(args), cwd=self.dir, env=self.env,
                              capture_output=True, text=True, timeout=30)

    def ok(self, *args):
        r = self.ctl(*args)
        self.assertEqual(r.returncode, 0, "%s: %s%s" % (args, r.stdout, r.stderr))
        return r.stdout

    def path(self, name):
        return os.path.join(self.dir, name)


class ConfigCommands(Ctl):
    VALUES = [
        (["--cardinal", "8080"], "cardinal 8080"),
        (["--cardinal", "4294967295"], "cardinal 4294967295"),
        (["--boolean", "1"], "byte 1"),
        (["--byte", "3"], "byte 3"),
        (["--string", "logs/common \"x\".log é"], '"logs/common \\"x\\".log é"'),
        (["--string-list", "a.example", "b"], 'list "a.example" "b"'),
        (["--string-list"], '""'),
        (["--port-pair", "8080", "8443"], "ports 8080 8443"),
        (["--hex", "0a000000FFFFFFFF"], "hex 0A000000FFFFFFFF"),
    ]

    def test_set_get_every_kind_in_both_forms(self):
        for name in ("Bramblex.ini", "Bramblex.tni"):
            for i, (option, shown) in enumerate(self.VALUES):
                self.ok("config", name, "set", "$SYS", "k%d" % i, *option)
                self.assertEqual(self.ok("config", name, "get", "$SYS", "k%d" % i), shown + "\n")
            self.ok("config", name, "check")

    def test_convert_preserves_every_byte(self):
        for i, (option, _) in enumerate(self.VALUES):
            self.ok("config", "a.tni", "set", "my domain", "k%d" % i, *option)
        self.ok("config", "a.tni", "convert", "b.ini")
        self.ok("config", "b.ini", "convert", "c.tni")
        with open(self.path("a.tni"), "rb") as a, open(self.path("c.tni"), "rb") as c:
            self.assertEqual(a.read(), c.read())
        self.assertEqual(self.ok("config", "a.tni", "dump"), self.ok("config", "b.ini", "dump"))

    def test_dump_of_harness_text_reads_back(self):
        text = tni_text({"$SYS": {"ServerPort": 8080, "Domains": ["a", "b"], "ResolveIP": True},
                         "a": {"HTMLRoot": "/srv/a", "WindowPos": b"\x01\x02"}})
        with open(self.path("Bramblex.tni"), "w") as f:
            f.write(text)
        dump = self.ok("config", "Bramblex.tni", "dump")
        with open(self.path("again.tni"), "w") as f:
            f.write(dump)
        self.assertEqual(self.ok("config", "again.tni", "dump"), dump)
        self.assertIn("ServerPort = cardinal 8080\n", dump)

    def test_delete_key_and_application(self):
        self.ok("config", "x.ini", "set", "a", "k", "--byte", "1")
        self.ok("config", "x.ini", "set", "a", "j", "--byte", "2")
        self.ok("config", "x.ini", "delete", "a", "k")
        self.assertEqual(self.ctl("config", "x.ini", "get", "a", "k").returncode, 1)
        self.ok("config", "x.ini", "delete", "a")
        self.assertEqual(self.ok("config", "x.ini", "dump"), "")
        self.assertEqual(self.ctl("config", "x.ini", "delete", "a").returncode, 1)

    def test_set_and_delete_keep_the_comments_of_a_hand_edited_file(self):
        example = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples", "site",
                               "Bramblex.tni")
        with open(example) as f:
            original = f.read()
        shutil.copy(example, self.path("Bramblex.tni"))
        self.ok("config", "Bramblex.tni", "set", "$SYS", "Timeout", "--cardinal", "60")
        self.ok("config", "Bramblex.tni", "set", "blog", "HTMLRoot", "--string", "/srv/blog")
        self.ok("config", "Bramblex.tni", "set", "$SYS", "Domains", "--string-list", "example", "blog")
        with open(self.path("Bramblex.tni")) as f:
            edited = f.read()
        comments = [line for line in original.splitlines() if line.startswith(";")]
        self.assertTrue(comments)
        for line in comments:
            self.assertIn(line + "\n", edited)
        self.assertIn("Timeout = cardinal 60\n", edited)
        # The unchanged lines keep their place: the per-host comment still stands above its item.
        self.assertIn("; at most this many connections from one address (0: no limit)\nMaxClientsPerHost", edited)
        self.ok("config", "Bramblex.tni", "delete", "blog")
        self.ok("config", "Bramblex.tni", "set", "$SYS", "Timeout", "--cardinal", "120")
        self.ok("config", "Bramblex.tni", "set", "$SYS", "Domains", "--string-list", "example")
        with open(self.path("Bramblex.tni")) as f:
            self.assertEqual(f.read(), original if original.endswith("\n") else original + "\n")

    def test_example_keeps_https_off_and_its_commented_lines_turn_it_on(self):
        example = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples", "site",
                               "Bramblex.tni")
        with open(example) as f:
            original = f.read()
        with open(self.path("Bramblex.tni"), "w") as f:
            f.write(original)
        for key in ("ServerPort2", "Enable", "TLSCertificate", "TLSKey", "IPv4Only"):
            self.assertEqual(self.ctl("config", "Bramblex.tni", "get", "$SYS", key).returncode, 1, key)
        self.assertEqual(self.ctl("config", "Bramblex.tni", "get", "example", "RedirectToHTTPS").returncode, 1)
        keys = ("ServerPort2", "Enable", "TLSCertificate", "TLSKey", "RedirectToHTTPS")
        on = "".join(line[2:] + "\n" if line.startswith("; ") and line[2:].split(" ")[0] in keys else line + "\n"
                     for line in original.splitlines())
        with open(self.path("Bramblex.tni"), "w") as f:
            f.write(on)
        self.ok("config", "Bramblex.tni", "check")
        self.assertEqual(self.ok("config", "Bramblex.tni", "get", "$SYS", "ServerPort2").strip(), "ports 8080 8443")
        self.assertEqual(self.ok("config", "Bramblex.tni", "get", "$SYS", "Enable").strip(), "byte 3")
        self.assertEqual(self.ok("config", "Bramblex.tni", "get", "$SYS", "TLSKey").strip(), '"tls/example.key"')
        self.assertEqual(self.ok("config", "Bramblex.tni", "get", "example", "RedirectToHTTPS").strip(), "boolean 1")

    def test_check_reports_the_line(self):
        with open(self.path("bad.tni"), "w") as f:
            f.write("[$SYS]\nServerPort = cardinal 80\nTimeout = cardinal x\n")
        r = self.ctl("config", "bad.tni", "check")
        self.assertEqual(r.returncode, 1)
        self.assertIn("line 3: expected a number", r.stderr)
        with open(self.path("bad.ini"), "wb") as f:
            f.write(b"SQLite format 3\x00" + b"\xff" * 200)
        r = self.ctl("config", "bad.ini", "check")
        self.assertEqual(r.returncode, 1)
        self.assertIn("not valid", r.stderr)
        r = self.ctl("config", "none.ini", "check")
        self.assertEqual(r.returncode, 1)
        self.assertIn("missing", r.stderr)

    def test_set_refuses_a_damaged_file(self):
        with open(self.path("bad.tni"), "w") as f:
            f.write("[broken\n")
        self.assertEqual(self.ctl("config", "bad.tni", "set", "a", "k", "--byte", "1").returncode, 1)
        with open(self.path("bad.tni")) as f:
            self.assertEqual(f.read(), "[broken\n")

    def test_convert_moves_a_damaged_target_aside(self):
        self.ok("config", "a.tni", "set", "a", "k", "--byte", "1")
        with open(self.path("b.ini"), "w") as f:
            f.write("not a database")
        r = self.ctl("config", "a.tni", "convert", "b.ini")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("moved to", r.stderr)
        self.assertTrue(any(n.startswith("b.ini.damaged-") for n in os.listdir(self.dir)))

    def test_usage_errors_exit_2(self):
        cases = [
            [],
            ["frobnicate"],
            ["config"],
            ["config", "x.tni"],
            ["config", "x.tni", "explode"],
            ["config", "x.tni", "get", "a"],
            ["config", "x.txt", "dump"],
            ["config", "x.tni", "set", "a", "k", "--cardinal", "4294967296"],
            ["config", "x.tni", "set", "a", "k", "--cardinal", "-1"],
            ["config", "x.tni", "set", "a", "k", "--byte", "256"],
            ["config", "x.tni", "set", "a", "k", "--boolean", "2"],
            ["config", "x.tni", "set", "a", "k", "--hex", "abc"],
            ["config", "x.tni", "set", "a", "k", "--port-pair", "1"],
            ["config", "x.tni", "set", "a", "k", "--string-list", "a", ""],
            ["config", "x.tni", "set", "a", "k", "--float", "1"],
            ["shutdown", "--wait"],
            ["shutdown", "--wait", "soon"],
            ["reload", "now"],
        ]
        for args in cases:
            r = self.ctl(*args)
            self.assertEqual(r.returncode, 2, "%s: %s" % (args, r.stderr))
            self.assertTrue(r.stderr.startswith("bramblexctl: "), args)
        self.assertFalse(os.path.exists(self.path("x.tni")))

    def test_help(self):
        out = self.ok("--help")
        self.assertIn("shutdown [--wait SECONDS]", out)
        self.assertIn("config FILE dump", out)


class NoServer(Ctl):
    def test_events_missing_means_no_server(self):
        for args in (["shutdown"], ["shutdown", "--wait", "1"], ["reload"]):
            r = self.ctl(*args)
            self.assertEqual(r.returncode, 1, args)
            self.assertIn("no server is running", r.stderr)
            self.assertIn(self.env["BRAMBLEX_INSTANCE"], r.stderr)


class FakeServerEvents(Ctl):
    """The three named events, made here the way the server makes them, so
    that the posts and the wait can be watched without a server."""

    def setUp(self):
        super().setUp()
        self.libc = ctypes.CDLL(None, use_errno=True)
        self.libc.sem_open.restype = ctypes.c_void_p
        self.libc.sem_open.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.c_uint, ctypes.c_uint]
        for f in ("sem_post", "sem_trywait", "sem_close"):
            getattr(self.libc, f).argtypes = [ctypes.c_void_p]
        self.libc.sem_getvalue.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int)]
        self.sems = {}
        for event in ("SHUTDOWN", "UPDATED", "FINISHED"):
            name = ("/BRAMBLEX.%s.%s" % (event, self.env["BRAMBLEX_INSTANCE"])).encode()
            sem = self.libc.sem_open(name, os.O_CREAT | os.O_EXCL, 0o600, 0)
            self.assertNotIn(sem, (None, ctypes.c_void_p(-1).value), "sem_open failed")
            self.sems[event] = (name, sem)

    def tearDown(self):
        for name, sem in self.sems.values():
            self.libc.sem_close(sem)
            self.libc.sem_unlink(name)
        super().tearDown()

    def value(self, event):
        v = ctypes.c_int(0)
        self.libc.sem_getvalue(self.sems[event][1], ctypes.byref(v))
        return v.value

    def test_reload_posts_updated(self):
        self.ok("reload", "--wait", "0")  # no server here to confirm it
        self.assertGreater(self.value("UPDATED"), 0)
        self.assertEqual(self.value("SHUTDOWN"), 0)

    def test_shutdown_posts_without_waiting(self):
        self.ok("shutdown")
        self.assertGreater(self.value("SHUTDOWN"), 0)

    def test_wait_runs_out(self):
        start = time.monotonic()
        r = self.ctl("shutdown", "--wait", "1")
        elapsed = time.monotonic() - start
        self.assertEqual(r.returncode, 1)
        self.assertIn("did not finish within 1 s", r.stderr)
        self.assertGreaterEqual(elapsed, 0.9)
        self.assertLess(elapsed, 5)

    def test_wait_released_by_finished_and_passes_it_on(self):
        def server():
            deadline = time.monotonic() + 10
            while self.libc.sem_trywait(self.sems["SHUTDOWN"][1]) != 0 and time.monotonic() < deadline:
                time.sleep(0.01)
            time.sleep(0.2)
            self.libc.sem_post(self.sems["FINISHED"][1])
        t = threading.Thread(target=server)
        t.start()
        r = self.ctl("shutdown", "--wait", "10")
        t.join()
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertGreater(self.value("FINISHED"), 0)  # posted again for other waiters


if __name__ == "__main__":
    unittest.main()
