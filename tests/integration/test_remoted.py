"""bramblex-remoted on loopback: its command line, the protocol's refusals,
the login limits, line rules, connection limit and parallel writers."""
import os
import socket
import subprocess
import tempfile
import shutil
import signal
import threading
import time
import unittest

from harness import BRAMBLEXCTL, ipv6_loopback_missing
from remoted_support import PASSWORD, REMOTED, UPDATED, Client, Remoted, ctl_dump


class RemotedCase(unittest.TestCase):
    def setUp(self):
        self.services = []
        self.site = tempfile.mkdtemp(prefix="bx-remoted-site-")
        self.other = tempfile.mkdtemp(prefix="bx-remoted-other-")

    def tearDown(self):
        try:
            for r in self.services:
                r.stop()
                r.check_clean_log()
        finally:
            for r in self.services:
                r.cleanup()
            shutil.rmtree(self.site, ignore_errors=True)
            shutil.rmtree(self.other, ignore_errors=True)

    def remoted(self, **kw):
        kw.setdefault("directories", [self.site])
        r = Remoted(**kw)
        self.services.append(r)
        return r

    def script(self, client, steps):
        for line, expected in steps:
            self.assertEqual(client.command(line), expected, "after %r" % (line,))


class CommandLine(RemotedCase):
    def run_remoted(self, r, *args, stdin=None):
        return subprocess.run([REMOTED] + list(args), cwd=r.dir, input=stdin, capture_output=True, text=True,
                              timeout=60)

    def test_help_version_and_usage(self):
        r = self.remoted()
        for args, status, stream, text in [(["--help"], 0, "stdout", "--set-password"),
                                           (["--version"], 0, "stdout", "bramblex-remoted "),
                                           (["--bogus"], 2, "stderr", "Try 'bramblex-remoted --help'"),
                                           (["x"], 2, "stderr", "unknown argument")]:
            p = self.run_remoted(r, *args)
            self.assertEqual(p.returncode, status, args)
            self.assertIn(text, getattr(p, stream), args)

    def test_refuses_to_start_without_a_password(self):
        r = self.remoted(password=None)
        p = self.run_remoted(r)
        self.assertEqual(p.returncode, 1)
        self.assertIn("--set-password", p.stderr)

    def test_refuses_to_start_on_a_bind_that_is_no_address(self):
        for bind in ("localhost", "[127.0.0.1]", "::1]", "[::1", "127.1", "fe80::1%lo", ":::"):
            with self.subTest(bind=bind):
                r = self.remoted(settings={"Bind": bind})
                p = self.run_remoted(r)
                self.assertEqual(p.returncode, 1)
                self.assertIn("Bind must be a dotted IPv4 address (127.0.0.1) or an IPv6 address (::1 or [::1]), "
                              "not '%s'" % bind, p.stderr)

    def test_refuses_to_start_on_a_damaged_settings_file(self):
        r = self.remoted()
        with open(r.settings_file, "a") as f:
            f.write("[Remoted\n")
        p = self.run_remoted(r)
        self.assertEqual(p.returncode, 1)
        self.assertIn("not valid", p.stderr)

    def test_set_password_stores_only_a_hash_that_logs_in(self):
        r = self.remoted(password=None, form="ini")
        for bad, why in [("", "no password"), ("\n", "empty"), ("x" * 32 + "\n", "longer than"),
                         ("eleven char\n", "at least 12 characters"),
                         ("\u00e9" * 11 + "\n", "at least 12 characters")]:  # 22 bytes, 11 characters
            p = self.run_remoted(r, "--set-password", stdin=bad)
            self.assertEqual(p.returncode, 1, repr(bad))
            self.assertIn(why, p.stderr, repr(bad))
        p = self.run_remoted(r, "--set-password", stdin="Brand new 12\n")
        self.assertEqual(p.returncode, 0, p.stderr)
        dump = ctl_dump(r.settings_file)
        self.assertIn("PasswordHash = \"$argon2id$", dump)
        with open(r.settings_file, "rb") as f:
            self.assertNotIn(b"Brand new 12", f.read())
        fresh = os.path.join(r.dir, "fresh")
        os.mkdir(fresh)
        p = subprocess.run([REMOTED, "-t", "--set-password"], cwd=fresh, input="\u00e9" * 12 + "\n", capture_output=True,
                           text=True, timeout=60)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(os.stat(os.path.join(fresh, "Remoted.tni")).st_mode & 0o777, 0o640,
                         "a new settings file is not readable by everyone")
        r.start()
        with r.client() as c:
            self.assertEqual(c.line(), "+")
            self.assertEqual(c.command("PBrand new 12"), "+")

    def test_the_hash_file_is_for_owner_and_group_whoever_made_it_first(self):
        """Under umask 0, the worst case, in either form: whether bramblexctl or
        --set-password made the file, it ends 0640 and nothing beside it is open to all."""
        def no_umask():
            os.umask(0)
        for form in ("tni", "ini"):
            for first in ("bramblexctl", "--set-password"):
                with self.subTest(form=form, first=first):
                    d = tempfile.mkdtemp(prefix="bx-remoted-hash-")
                    self.addCleanup(shutil.rmtree, d, True)
                    name = os.path.join(d, "Remoted." + form)
                    if first == "bramblexctl":
                        r = subprocess.run([BRAMBLEXCTL, "config", name, "set", "Remoted", "Port", "--cardinal", "3999"],
                                           capture_output=True, text=True, timeout=30, preexec_fn=no_umask)
                        self.assertEqual(r.returncode, 0, r.stderr)
                        self.assertEqual(os.stat(name).st_mode & 0o777, 0o666)
                    p = subprocess.run([REMOTED, "-" + form[0], "--set-password"], cwd=d, input="A long passphrase 1\n",
                                       capture_output=True, text=True, timeout=60, preexec_fn=no_umask)
                    self.assertEqual(p.returncode, 0, p.stderr)
                    self.assertEqual(os.stat(name).st_mode & 0o777, 0o640)
                    self.assertIn("$argon2id$", ctl_dump(name))
                    self.assertEqual([n for n in os.listdir(d) if os.stat(os.path.join(d, n)).st_mode & 0o007], [])

    def test_a_second_service_on_the_same_port_fails(self):
        r = self.remoted().start()
        p = self.run_remoted(r)
        self.assertEqual(p.returncode, 1)
        self.assertIn("cannot listen", p.stderr)
        self.assertEqual(r.stop(), 0)


class Refusals(RemotedCase):
    def test_nothing_but_password_and_quit_before_login(self):
        r = self.remoted().start()
        with r.client() as c:
            self.assertEqual(c.line(), "+")
            self.script(c, [("C" + self.site, "-"), ("FBramblex.tni", "-"), ("E" + UPDATED, "-")])
            self.assertTrue(c.closed(), "three refused lines before login close the connection")
        with r.client() as c:
            self.assertEqual(c.line(), "+")
            self.script(c, [("A$SYS", "-"), ("Q", "+")])
            self.assertTrue(c.closed())
        self.assertFalse(os.path.exists(os.path.join(self.site, "Bramblex.tni")))

    def test_only_the_listed_directories(self):
        os.makedirs(os.path.join(self.site, "sub"))
        os.symlink(self.other, os.path.join(self.site, "escape"))
        link_to_site = os.path.join(self.other, "site")
        os.symlink(self.site, link_to_site)
        r = self.remoted().start()
        with r.client() as c:
            self.assertEqual(c.line(), "+")
            self.script(c, [("P" + PASSWORD, "+"),
                            ("C" + self.site + "/..", "-"),
                            ("C" + self.site + "/sub/..", "-"),
                            ("C" + self.site + "/../" + os.path.basename(self.site), "-"),
                            ("C" + self.site + "/escape", "-"),
                            ("C" + self.site + "/sub", "-"),
                            ("C" + self.other, "-"),
                            ("C/", "-"),
                            ("C.", "-"),
                            ("C", "-"),
                            ("FBramblex.tni", "-"),
                            ("C" + link_to_site, "+"),
                            ("C" + self.site + "/", "+"),
                            ("C" + self.site, "+")])

    def test_only_the_server_file_names(self):
        r = self.remoted().start()
        with r.client() as c:
            self.assertEqual(c.line(), "+")
            self.script(c, [("P" + PASSWORD, "+"), ("C" + self.site, "+")])
            for name in ["Remoted.tni", "Setup.INI", "../Bramblex.tni", "/etc/passwd", "Bramblex.tni/",
                         "Bramblex", "Bramblex.tni.lock", ".Bramblex.tni", "Bramblex.txt"]:
                self.assertEqual(c.command("F" + name), "-", name)
            self.assertEqual(c.command("A$SYS"), "-", "no file is selected after a refused F")
            # A file is created only where neither form exists: never a second form beside the first.
            self.script(c, [("FbRaMbLeX.tNi", "+"), ("FBRAMBLEX.INI", "-"), ("FBramblex.TNI", "+")])
        self.assertEqual(sorted(n for n in os.listdir(self.site) if not n.endswith(".lock")), ["Bramblex.tni"])
        self.assertEqual(ctl_dump(os.path.join(self.site, "Bramblex.tni")), "")

    def test_only_the_updated_event(self):
        r = self.remoted().start()
        with r.logged_in(self.site) as c:
            for name in ["\\SEM32\\BRAMBLEX\\SHUTDOWN", "\\SEM32\\BRAMBLEX\\FINISHED", "/BRAMBLEX.UPDATED",
                         "\\sem32\\bramblex\\updated", "\\SEM32\\BRAMBLEX\\UPDATED.x", ""]:
                self.assertEqual(c.command("E" + name), "-", name)
            self.assertEqual(c.command("E" + UPDATED), "-", "no server runs, so nothing was posted")
        r.wait_log("no server runs")


class Lines(RemotedCase):
    def test_long_lines_nul_and_unknown_letters(self):
        r = self.remoted().start()
        with r.logged_in(self.site) as c:
            self.script(c, [("A$SYS", "+"), ("Kk", "+")])
            longest = "W" + "AB" * 2047 + "C"  # 4096 bytes, odd number of digits
            self.assertEqual(c.command(longest), "-")
            self.assertEqual(c.command("W" + "AB" * 2047), "+", "a line of 4095 bytes is taken")
            self.assertEqual(c.command("V"), "+" + "AB" * 2047)
            # Three bad lines in a row close; a good one in between resets the count.
            self.assertEqual(c.command("W" + "AB" * 2048), "-", "4097 bytes")
            self.assertEqual(c.command(b"A\x00B"), "-")
            self.assertEqual(c.command("S"), "+7FF")
            self.assertEqual(c.command("Y"), "-")
            self.assertEqual(c.command("w00"), "-")
            self.assertEqual(c.command(b"Z" * 100000), "-")
            self.assertTrue(c.closed())

    def test_bad_hex_is_refused_and_changes_nothing(self):
        r = self.remoted().start()
        with r.logged_in(self.site) as c:
            self.script(c, [("A$SYS", "+"), ("KServerPort", "+"), ("W50000000", "+")])
            for bad in ["W5", "W0G", "W 50", "W50-0", "W+1"]:
                self.assertEqual(c.command(bad), "-", bad)
            self.assertEqual(c.command("V"), "+50000000")
            self.script(c, [("K", "+"), ("W00", "-"), ("A", "+"), ("W00", "-")])
        self.assertEqual(ctl_dump(os.path.join(self.site, "Bramblex.tni")),
                         "[$SYS]\nServerPort = cardinal 80\n")

    def test_pipelined_lines_are_answered_in_order(self):
        r = self.remoted().start()
        with r.client() as c:
            self.assertEqual(c.line(), "+")
            c.send("P%s\r\nC%s\r\nFBramblex.tni\r\nA$SYS\r\nKx\r\nW01\r\nV\r\nQ\r\n" % (PASSWORD, self.site))
            self.assertEqual([c.line() for _ in range(8)], ["+", "+", "+", "+", "+", "+", "+01", "+"])
            self.assertTrue(c.closed())


NO_IPV6_LOOPBACK = ipv6_loopback_missing()


@unittest.skipIf(NO_IPV6_LOOPBACK, NO_IPV6_LOOPBACK or "")
class IPv6(RemotedCase):
    def login(self, r, host, source=None):
        with r.client(host=host, source=source) as c:
            self.assertEqual(c.line(), "+")
            self.assertEqual(c.command("P" + PASSWORD), "+")
            self.assertEqual(c.command("C" + self.site), "+")
            port = c.sock.getsockname()[1]
        return port

    def test_binds_an_ipv6_address_with_or_without_brackets(self):
        for bind in ("::1", "[::1]"):
            with self.subTest(bind=bind):
                r = self.remoted(settings={"Bind": bind}).start()
                self.assertIn("listening on [::1]:%d, settings in Remoted.tni" % r.port, r.log())
                port = self.login(r, "::1")
                r.wait_log("login from [::1]:%d" % port)
                with self.assertRaises(ConnectionRefusedError):
                    r.client(host="127.0.0.1")

    def test_double_colon_takes_both_families_and_ipv4_looks_as_before(self):
        r = self.remoted(settings={"Bind": "::"}).start()
        self.assertIn("listening on [::]:%d" % r.port, r.log())
        port6 = self.login(r, "::1")
        port4 = self.login(r, "127.0.0.1")
        r.wait_log("login from [::1]:%d" % port6)
        r.wait_log("login from 127.0.0.1:%d" % port4)
        self.assertNotIn("::ffff:", r.log())

    def test_ipv4_bind_is_logged_as_before(self):
        r = self.remoted().start()
        self.assertIn("listening on 127.0.0.1:%d, settings in Remoted.tni" % r.port, r.log())


class Logins(RemotedCase):
    def test_wrong_passwords_wait_and_close(self):
        r = self.remoted().start()
        results = []

        def wrong():
            with r.client() as c:
                c.line()
                start = time.monotonic()
                reply = c.command("Pwrong")
                results.append((reply, time.monotonic() - start, c.closed()))

        started = time.monotonic()
        # Four at once: as many as may wait for a login from one network.
        threads = [threading.Thread(target=wrong) for _ in range(4)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(30)
        self.assertEqual(len(results), 4)
        for reply, took, closed in results:
            self.assertEqual(reply, "-")
            self.assertGreaterEqual(took, 0.9, "a wrong password waits a second")
            self.assertTrue(closed)
        self.assertLess(time.monotonic() - started, 15, "wrong passwords wait side by side")
        with r.client(source="127.0.0.2") as c:
            c.line()
            self.assertEqual(c.command("P" + PASSWORD), "+")
        log = r.log()
        self.assertEqual(log.count("failed login from 127.0.0.1"), 4, log)
        self.assertIn("login from 127.0.0.2", log)

    def test_max_connections(self):
        r = self.remoted(settings={"MaxConnections": 2}).start()
        a, b = r.client(), r.client()
        self.assertEqual((a.line(), b.line()), ("+", "+"))
        with r.client() as c:
            self.assertEqual(c.line(), "-")
            self.assertTrue(c.closed())
        a.command("Q")
        a.closed()
        a.close()
        deadline = time.time() + 5
        while True:
            with r.client() as c:
                if c.line() == "+":
                    break
            self.assertLess(time.time(), deadline, "a freed place is taken again")
            time.sleep(0.05)
        b.close()

    def test_settings_are_read_again_for_each_connection(self):
        r = self.remoted().start()
        r.write_settings({"Port": r.port, "Directories": [self.other],
                          "PasswordHash": __import__("remoted_support").cheap_hash("second")})
        with r.client() as c:
            c.line()
            self.script(c, [("Psecond", "+"), ("C" + self.site, "-"), ("C" + self.other, "+")])
        r.proc.send_signal(signal.SIGHUP)
        r.wait_log("settings re-read")


class ParallelWriters(RemotedCase):
    CLIENTS = 100

    def test_every_write_of_parallel_clients_is_kept(self):
        for name in ("Bramblex.tni", "Bramblex.ini"):
            with self.subTest(name):
                self.parallel_writers(name)

    def parallel_writers(self, name):
        for old in os.listdir(self.site):  # one form at a time: the service never adds a second
            os.unlink(os.path.join(self.site, old))
        # Strangers may not hold the last eighth of the places, so room for all of them at once.
        r = self.remoted(settings={"MaxConnections": self.CLIENTS * 2}).start()
        errors = []
        barrier = threading.Barrier(self.CLIENTS, timeout=60)

        def writer(i):
            try:
                # One address per /24: at most four logins wait from one network.
                with r.logged_in(self.site, name, timeout=60, source="127.0.%d.1" % (i + 1)) as c:
                    barrier.wait()
                    value = ("value %d" % i).encode().hex().upper()
                    for line in ("Aparallel", "Kkey%03d" % i, "W" + value, "Q"):
                        reply = c.command(line)
                        if reply != "+":
                            errors.append((i, line, reply))
            except Exception as e:  # collected, the test fails below
                errors.append((i, repr(e)))
                barrier.abort()

        threads = [threading.Thread(target=writer, args=(i,)) for i in range(self.CLIENTS)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(120)
        self.assertEqual(errors, [])
        dump = ctl_dump(os.path.join(self.site, name))
        for i in range(self.CLIENTS):
            self.assertIn('key%03d = "value %d"\n' % (i, i), dump)
        self.assertEqual(r.log().count("write from 127.0."), self.CLIENTS)


if __name__ == "__main__":
    unittest.main()
