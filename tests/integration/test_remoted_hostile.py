"""bramblex-remoted against hostile clients: a damaged configuration is
never replaced, a client cannot point a server at the rest of the machine,
password guessing from many addresses meets one budget, strangers cannot
hold every place, and a directory named with "=" is that directory."""
import os
import shutil
import socket
import subprocess
import tempfile
import threading
import time
import unittest

from harness import BRAMBLEXCTL, ServerTestCase
from http_client import exchange
from remoted_support import PASSWORD, UPDATED, Client, Remoted, ctl_dump

RELOAD = "Reloading the INI data"


def hexs(data):
    return (data.encode() if isinstance(data, str) else data).hex().upper()


def string_list(*strings):
    return "".join(s + "\0" for s in strings) + "\0"


def get(port, path, host="site.test"):
    status, _, body = exchange(port, "GET %s HTTP/1.1\r\nHost: %s\r\nConnection: close\r\n\r\n" % (path, host))
    return status, body


class RemotedNextToAServer(ServerTestCase):
    def setUp(self):
        super().setUp()
        self.remoteds = []

    def tearDown(self):
        try:
            for r in self.remoteds:
                r.stop()
                r.check_clean_log()
        finally:
            for r in self.remoteds:
                r.cleanup()
            super().tearDown()

    def remoted(self, entries, **kw):
        r = Remoted(directories=entries, **kw)
        self.remoteds.append(r)
        return r.start()

    def site(self):
        s = self.make_server(config={"$SYS": {"Domains": ["main"]},
                                     "main": {"HTMLRoot": "htdocs", "names": ["*"]}})
        s.write_file("htdocs/index.html", "main\n")
        s.write_file("htdocs/cgi-bin/hello", "#!/bin/sh\nprintf 'Content-Type: text/plain\\r\\n\\r\\nhello\\n'\n",
                     mode=0o755)
        return s.start()


class DamagedConfiguration(RemotedNextToAServer):
    def test_opening_and_closing_setup_leaves_a_damaged_file_and_the_running_server_alone(self):
        s = self.site()
        config = s.path("Bramblex.tni")
        with open(config, "a") as f:
            f.write("[main\nthis line is damaged\n")
        with open(config, "rb") as f:
            damaged = f.read()
        r = self.remoted(["%s=%s" % (s.dir, s.instance)])
        # What opening and closing Setup remotely sends.
        with r.client() as c:
            self.assertEqual(c.line(), "+")
            for line, reply in [("P" + PASSWORD, "+"), ("C" + s.dir, "+"), ("FBramblex.tni", "-"),
                                ("A$SYS", "-"), ("E" + UPDATED, "+"), ("Q", "+")]:
                self.assertEqual(c.command(line), reply, line)
        s.wait_for("is not valid")
        with open(config, "rb") as f:
            self.assertEqual(f.read(), damaged, "the damaged file is left as it is")
        self.assertEqual([n for n in os.listdir(s.dir) if ".damaged-" in n], [])
        self.assertFalse(os.path.exists(s.path("Bramblex.ini")))
        status, body = get(s.port, "/")
        self.assertIn(" 200 ", status, "the server keeps its running settings")
        self.assertEqual(body, b"main\n")
        r.wait_log("cannot use")
        self.assertIn("not valid", r.log())

    def test_a_missing_file_is_created_only_where_neither_form_exists(self):
        ini_only = tempfile.mkdtemp(prefix="bx-remoted-ini-")
        empty = tempfile.mkdtemp(prefix="bx-remoted-empty-")
        self.addCleanup(shutil.rmtree, ini_only, True)
        self.addCleanup(shutil.rmtree, empty, True)
        src = os.path.join(ini_only, "source.tni")
        with open(src, "w") as f:
            f.write("[$SYS]\nServerPort = cardinal 8080\n")
        subprocess.run([BRAMBLEXCTL, "config", src, "convert", os.path.join(ini_only, "Bramblex.ini")],
                       check=True, timeout=30)
        os.unlink(src)
        r = self.remoted([ini_only, empty])
        with r.client() as c:
            self.assertEqual(c.line(), "+")
            self.assertEqual(c.command("P" + PASSWORD), "+")
            for directory, name, reply in [(ini_only, "FBramblex.TNI", "-"), (ini_only, "FBramblex.INI", "+"),
                                           (empty, "FBramblex.TNI", "+"), (empty, "FBramblex.INI", "-")]:
                self.assertEqual(c.command("C" + directory), "+")
                self.assertEqual(c.command(name), reply, (directory, name))
        self.assertEqual(sorted(os.listdir(ini_only)), ["Bramblex.ini"])
        self.assertEqual(sorted(n for n in os.listdir(empty) if not n.endswith(".lock")), ["Bramblex.tni"])
        self.assertIn("ServerPort = cardinal 8080", ctl_dump(os.path.join(ini_only, "Bramblex.ini")))
        r.wait_log("the server reads")


class Confinement(RemotedNextToAServer):
    def test_a_client_cannot_serve_the_machine_or_run_its_programs(self):
        s = self.site()
        r = self.remoted(["%s=%s" % (s.dir, s.instance)])
        with r.logged_in(s.dir) as c:
            for app, key, value in [("main", "HTMLRoot", "/"), ("main", "HTMLRoot", "/etc"),
                                    ("main", "HTMLRoot", "htdocs/../.."), ("main", "CGIDir", "/bin"),
                                    ("main", "CGIDir", "../../../../../../../../bin"),
                                    ("evil", "HTMLRoot", "/"), ("evil", "CGIDir", "/usr/bin"),
                                    ("$SYS", "TLSKey", "/etc/ssl/private/other.key"),
                                    ("$SYS", "TLSCertificate", "../../../../../../etc/ssl/certs/other.pem"),
                                    ("main", "TLSKey", "/root/.ssh/id_ed25519"),
                                    ("main", "TLSCertificate", "htdocs/../../../../../../../../etc/passwd")]:
                self.assertEqual(c.command("A" + app), "+")
                self.assertEqual(c.command("K" + key), "+")
                self.assertEqual(c.command("W" + hexs(value)), "-", (app, key, value))
            # A root inside the server's directory is fine; "Domains" cannot list a root set outside locally.
            for line in ["Amain", "KCGIDir", "W" + hexs("cgi-bin"), "KTLSKey", "W" + hexs("certs/main.key"),
                         "A$SYS", "KTLSCertificate", "W" + hexs("certs/site.pem"), "KDomains",
                         "W" + hexs(string_list("main", "other"))]:
                self.assertEqual(c.command(line), "+", line)
            self.assertEqual(c.command("E" + UPDATED), "+")
        s.wait_for(RELOAD)
        s.reload_in_force()
        self.assertNotIn(" 200 ", get(s.port, "/passwd")[0])
        self.assertNotIn(" 200 ", get(s.port, "/etc/passwd")[0])
        status, body = exchange(s.port, "POST /cgi-bin/sh HTTP/1.1\r\nHost: site.test\r\nContent-Length: 3\r\n"
                                        "Connection: close\r\n\r\nid\n")[::2]
        self.assertNotIn(" 200 ", status)
        self.assertIn(" 200 ", get(s.port, "/cgi-bin/hello")[0], "the programs of its own CGI directory still run")
        log = r.log()
        self.assertIn("HTML root of main", log)
        self.assertIn("TLS key of $SYS", log)
        self.assertIn("TLS certificate of main", log)
        self.assertIn("outside the allowed directories", log)
        self.assertIn("refused", log)
        dump = ctl_dump(s.path("Bramblex.tni"))
        self.assertNotIn('"/"', dump)
        self.assertNotIn("bin\"", dump.replace('"cgi-bin"', ""))
        self.assertNotIn("/etc/", dump)
        self.assertNotIn("id_ed25519", dump)
        self.assertIn('"certs/main.key"', dump)

    def test_allowed_roots_and_a_root_set_outside_them_locally(self):
        www = tempfile.mkdtemp(prefix="bx-remoted-www-")
        self.addCleanup(shutil.rmtree, www, True)
        with open(os.path.join(www, "index.html"), "w") as f:
            f.write("www\n")
        s = self.site()
        r = self.remoted(["%s=%s" % (s.dir, s.instance)], settings={"AllowedRoots": [www]})
        s.ctl("config", "Bramblex.tni", "set", "local", "HTMLRoot", "--string", "/usr/share")
        with r.logged_in(s.dir) as c:
            for line, reply in [("Amain", "+"), ("KHTMLRoot", "+"), ("W" + hexs(www + "/"), "+"),
                                ("Alocal", "+"), ("Knames", "+"), ("W" + hexs(string_list("*")), "+"),
                                ("A$SYS", "+"), ("KDomains", "+"), ("W" + hexs(string_list("main", "local")), "-"),
                                ("E" + UPDATED, "+")]:
                self.assertEqual(c.command(line), reply, line)
        s.wait_for(RELOAD)
        s.reload_in_force()
        self.assertEqual(get(s.port, "/")[1], b"www\n")


class Storm:
    """Wrong passwords from many loopback addresses, each trying again at once."""

    def __init__(self, r, sources, duration):
        self.r, self.sources, self.stop_at = r, sources, time.monotonic() + duration
        self.replies = []
        self.current = {}
        self.threads = [threading.Thread(target=self.attack, args=(s,)) for s in sources]

    def attack(self, source):
        while time.monotonic() < self.stop_at:
            try:
                with Client(self.r.port, timeout=60, source=source) as c:
                    self.current[source] = c
                    if c.line() != "+":
                        time.sleep(0.05)
                        continue
                    reply = c.command("Pwrong guess")
                    if reply is not None:
                        self.replies.append(reply)
            except OSError:
                time.sleep(0.05)

    def __enter__(self):
        for t in self.threads:
            t.start()
        return self

    def __exit__(self, *exc):
        self.stop_at = 0
        for c in list(self.current.values()):  # guesses still waiting give up
            try:
                c.sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
        for t in self.threads:
            t.join(60)


class PasswordBudget(unittest.TestCase):
    def setUp(self):
        self.site = tempfile.mkdtemp(prefix="bx-remoted-site-")
        self.r = Remoted(directories=[self.site]).start()

    def tearDown(self):
        try:
            self.r.stop()
            self.r.check_clean_log()
        finally:
            self.r.cleanup()
            shutil.rmtree(self.site, ignore_errors=True)

    def right_login(self, source):
        start = time.monotonic()
        with Client(self.r.port, timeout=60, source=source) as c:
            self.assertEqual(c.line(), "+")
            reply = c.command("P" + PASSWORD)
        return reply, time.monotonic() - start

    def test_a_storm_from_many_networks_meets_one_budget_and_a_quiet_address_still_logs_in(self):
        # 24 addresses, two in each of 12 networks, each guessing again as soon as it is answered.
        sources = ["127.0.%d.%d" % (10 + i // 2, 1 + i) for i in range(24)]
        started = time.monotonic()
        with Storm(self.r, sources, duration=90) as storm:
            # Once every network has guessed wrong (a storm under way), a quiet address comes.
            deadline = time.monotonic() + 80
            while not all("failed login from 127.0.%d." % (10 + n) in self.r.log() for n in range(12)):
                self.assertLess(time.monotonic(), deadline, self.r.log())
                time.sleep(0.2)
            failed = self.r.log().count("failed login from")
            elapsed = time.monotonic() - started
            reply, took = self.right_login("127.0.200.1")
            storm.stop_at = 0
        self.assertEqual(reply, "+", self.r.log())
        print("\n    %d failed checks in %.1f s; right login during the storm took %.2f s" % (failed, elapsed, took))
        self.assertLess(took, 10, "a quiet address goes before every guessing one")
        # 5 at once, then one every 2 s, where the old limit let 24 addresses make 112 in 15 s.
        self.assertLessEqual(failed, 5 + elapsed / 2 + 1, self.r.log())
        self.assertEqual(storm.replies.count("+"), 0)

    def wrong_login(self):
        with Client(self.r.port, timeout=30) as c:
            c.line()
            return c.command("Pwrong")

    def test_failed_logins_from_an_address_delay_a_right_password_but_never_refuse_it(self):
        # Four at once: as many as may wait for a login from one network.
        threads = [threading.Thread(target=self.wrong_login) for _ in range(4)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(30)
        self.assertEqual(self.wrong_login(), "-")
        self.r.wait_log("failed login from 127.0.0.1", count=5)
        reply, took = self.right_login("127.0.0.1")
        self.assertEqual(reply, "+", "five failures delay the next check of their network, never refuse it")
        self.assertIn("after waiting", self.r.log())
        print("\n    right login after five failures of its network took %.2f s" % took)


class Places(unittest.TestCase):
    def setUp(self):
        self.site = tempfile.mkdtemp(prefix="bx-remoted-site-")
        self.r = Remoted(directories=[self.site]).start()
        self.clients = []

    def tearDown(self):
        for c in self.clients:
            c.close()
        try:
            self.r.stop()
            self.r.check_clean_log()
        finally:
            self.r.cleanup()
            shutil.rmtree(self.site, ignore_errors=True)

    def connect(self, source):
        c = Client(self.r.port, timeout=30, source=source)
        self.clients.append(c)
        return c, c.line()

    def test_no_login_within_ten_seconds_closes(self):
        c, greeting = self.connect("127.0.0.1")
        self.assertEqual(greeting, "+")
        start = time.monotonic()
        c.send("A$SYS")  # never a whole line
        self.assertTrue(c.closed(timeout=20))
        self.assertGreaterEqual(time.monotonic() - start, 9)
        self.r.wait_log("no login within 10 s")

    def test_four_waiting_logins_per_network_and_the_last_places_kept(self):
        # An administrator logged in before the strangers came.
        admin, greeting = self.connect("127.0.99.1")
        self.assertEqual((greeting, admin.command("P" + PASSWORD)), ("+", "+"))
        for i in range(4):
            self.assertEqual(self.connect("127.0.1.%d" % (i + 1))[1], "+")
        self.assertEqual(self.connect("127.0.1.200")[1], "-", "a fifth from the same /24")
        self.r.wait_log("have not logged in yet")
        # Strangers from more networks fill what MaxConnections (32) leaves them: 28.
        for i in range(24):
            self.assertEqual(self.connect("127.0.%d.1" % (10 + i))[1], "+", i)
        self.assertEqual(self.connect("127.0.50.1")[1], "-")
        self.r.wait_log("kept for connections that have logged in")
        # The administrator's address may still come in, and log in.
        c, greeting = self.connect("127.0.99.1")
        self.assertEqual((greeting, c.command("P" + PASSWORD)), ("+", "+"))
        # A login frees its network's waiting place.
        self.assertEqual(self.connect("127.0.1.1")[1], "-")
        self.assertEqual(self.clients[1].command("P" + PASSWORD), "+")
        self.assertEqual(self.connect("127.0.1.1")[1], "+")
        self.assertEqual(self.connect("127.0.1.2")[1], "-")


class DirectoryNames(unittest.TestCase):
    def test_a_directory_named_with_an_equals_sign_is_that_directory(self):
        root = tempfile.mkdtemp(prefix="bx-remoted-eq-")
        self.addCleanup(shutil.rmtree, root, True)
        named = os.path.join(root, "site=v2")
        os.mkdir(named)
        r = Remoted(directories=[named])
        self.addCleanup(r.cleanup)
        r.start()
        with r.client() as c:
            self.assertEqual(c.line(), "+")
            for line, reply in [("P" + PASSWORD, "+"), ("C" + named, "+"), ("FBramblex.tni", "+"),
                                ("C" + os.path.join(root, "site"), "-")]:
                self.assertEqual(c.command(line), reply, line)
        self.assertTrue(os.path.exists(os.path.join(named, "Bramblex.tni")))
        r.stop()
        r.check_clean_log()


if __name__ == "__main__":
    unittest.main()
