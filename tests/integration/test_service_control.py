"""One owner per instance and directory, honest exit status and messages
without a terminal, and bramblexctl naming the real cause of a failure."""
import os
import shutil
import socket
import tempfile
import unittest

from harness import Server, ServerTestCase, free_port, tni_text, DEFAULT_MIME
from service_support import (as_nobody, ctl, event_file, have_setpriv, is_root, run_detached)


def plain_dir(config, port):
    """A working directory with a configuration file and MIME.cfg, readable by all."""
    d = tempfile.mkdtemp(prefix="bramblex-svc-")
    os.chmod(d, 0o755)
    config = {app: dict(items) for app, items in config.items()}
    config.setdefault("$SYS", {}).setdefault("ServerPort", port)
    with open(os.path.join(d, "Bramblex.tni"), "w") as f:
        f.write(tni_text(config))
    with open(os.path.join(d, "MIME.cfg"), "w") as f:
        f.write(DEFAULT_MIME)
    return d


class OneServerPerInstance(ServerTestCase):
    def site(self):
        s = self.make_server(config={"$SYS": {"TransLevel": 3, "Domains": ["main"]},
                                     "main": {"HTMLRoot": "htdocs", "names": ["*"]}})
        s.write_file("htdocs/index.html", "<p>first</p>")
        return s

    def test_second_server_on_the_same_instance_is_refused(self):
        first = self.site().start()
        other = plain_dir({"$SYS": {"TransLevel": 1}}, free_port())
        self.addCleanup(shutil.rmtree, other, True)
        r = run_detached(other, ["-t"], first.instance)
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertIn("Another Bramblex server (pid %d) is running for this instance" % first.proc.pid, r.stderr)
        # The first server's events are intact: it still reloads and stops through them.
        self.assertEqual(first.ctl("reload").returncode, 0)
        self.assertIn(b"first", first.raw("GET /index.html HTTP/1.0\r\nConnection: close\r\n\r\n"))
        self.assertFalse(os.path.exists(os.path.join(other, "BRAMBLEX.LOG")))

    def test_second_server_in_the_same_directory_is_refused_and_the_log_stays_whole(self):
        first = self.site().start()
        first.raw("GET /before HTTP/1.0\r\nConnection: close\r\n\r\n")
        r = run_detached(first.dir, ["-t"], first.instance + "x")
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertIn("Another Bramblex server (pid %d) is running for this directory" % first.proc.pid, r.stderr)
        first.raw("GET /after-second-start HTTP/1.0\r\nConnection: close\r\n\r\n")
        self.assertEqual(first.stop(), 0)
        with open(first.path("BRAMBLEX.LOG"), encoding="utf-8", errors="replace") as f:
            log = f.read()
        self.assertIn("GET /before", log)
        self.assertIn("GET /after-second-start", log)
        self.assertIn("Bramblex closing down", log)

    def test_names_left_by_a_killed_server_are_cleaned_up(self):
        first = self.site().start()
        first.proc.kill()
        first.proc.wait(10)
        self.assertTrue(os.path.exists(event_file(first.instance, "SHUTDOWN")))
        second = Server(directory=first.dir, config=None, mime=None, port=first.port)
        second.instance = first.instance
        self.servers.append(second)
        second.start()
        self.assertEqual(second.ctl("reload").returncode, 0)
        self.assertIn(b"first", second.raw("GET /index.html HTTP/1.0\r\nConnection: close\r\n\r\n"))


class ExitStatus(unittest.TestCase):
    def instance(self):
        return "x%d_%d" % (os.getpid(), free_port())

    def run_in(self, config, args=("-t",), prefix=(), port=None):
        d = plain_dir(config, port or free_port())
        self.addCleanup(shutil.rmtree, d, True)
        instance = self.instance()
        return run_detached(d, args, instance, prefix=prefix), instance

    def test_start_up_failures_exit_1_with_the_reason_on_standard_error(self):
        busy = socket.socket()
        busy.bind(("0.0.0.0", 0))
        busy.listen(1)
        self.addCleanup(busy.close)
        cases = [
            # name, $SYS settings, texts expected on standard error
            ("port in use", {"ServerPort": busy.getsockname()[1]},
             ["Socket error 98", "Cannot bind to server port.", "No server is listening"]),
            ("port out of range", {"ServerPort": 70000}, ["Port 70000 is not a valid port."]),
            ("HTTP disabled", {"Enable": ("byte", 0)}, ["No server is listening"]),
        ]
        for name, sys_items, texts in cases:
            with self.subTest(name):
                # TransLevel 0: nothing is logged, yet the journal must show why.
                r, _ = self.run_in({"$SYS": dict(sys_items, TransLevel=0)})
                self.assertEqual(r.returncode, 1, r.stderr)
                for text in texts:
                    self.assertIn(text, r.stderr)

    @unittest.skipUnless(is_root() and have_setpriv(), "needs root to start the server as another user")
    def test_no_permission_to_bind_exits_1(self):
        with open("/proc/sys/net/ipv4/ip_unprivileged_port_start") as f:
            if int(f.read()) <= 80:
                self.skipTest("every user may bind port 80 here")
        r, _ = self.run_in({"$SYS": {"ServerPort": 80, "TransLevel": 0}}, prefix=as_nobody([]))
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertIn("Socket error 13", r.stderr)
        self.assertIn("Permission denied", r.stderr)

    def test_help_and_version_start_no_server(self):
        for args, text in ((["--help"], "Usage: bramblex"), (["-h"], "--user NAME"), (["--version"], "Bramblex 2.0")):
            with self.subTest(args=args):
                # Port 80 as root would be taken if a server started.
                r, instance = self.run_in({"$SYS": {"TransLevel": 2}}, args=args, port=free_port())
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertIn(text, r.stdout)
                self.assertNotIn("Bramblex 2.0 started.", r.stdout + r.stderr)
                self.assertFalse(os.path.exists(event_file(instance, "SHUTDOWN")))

    def test_unknown_options_are_a_usage_error(self):
        for args in (["-x"], ["--port", "80"], ["--user"], ["--drain-seconds", "soon"], ["-t", "extra"]):
            with self.subTest(args=args):
                r, instance = self.run_in({"$SYS": {}}, args=args)
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertIn("bramblex --help", r.stderr)
                self.assertFalse(os.path.exists(event_file(instance, "SHUTDOWN")))

    def test_unknown_user_exits_1(self):
        r, _ = self.run_in({"$SYS": {}}, args=["-t", "--user", "no-such-user-bx"])
        self.assertEqual(r.returncode, 1)
        self.assertIn("Unknown user 'no-such-user-bx'", r.stderr)


class ControlTool(ServerTestCase):
    def test_an_event_that_cannot_be_opened_is_named_with_its_cause(self):
        s = self.make_server(config={"$SYS": {}}).start()
        if is_root():
            if not have_setpriv():
                self.skipTest("setpriv is missing")
            r = ctl(s.instance, "reload", prefix=as_nobody([]), cwd="/")
        else:
            os.chmod(event_file(s.instance, "UPDATED"), 0)
            r = s.ctl("reload", check=False)
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertIn("Permission denied", r.stderr)
        self.assertNotIn("no server is running", r.stderr)

    def test_no_server_is_still_said_so(self):
        r = ctl("nosuch%d" % os.getpid(), "reload")
        self.assertEqual(r.returncode, 1)
        self.assertIn("no server is running", r.stderr)


if __name__ == "__main__":
    unittest.main()
