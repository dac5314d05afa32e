"""Where the server may write and who it runs as: an unwritable working
directory gives clear 500 answers and one warning instead of empty pages
and lost logs; --user drops root after binding and leaves nothing of
root's behind; another local user can neither hold the server's locks nor
make its names first."""
import os
import pwd
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import unittest

from cgi_support import PROBE
from harness import BRAMBLEX, BRAMBLEXCTL, Server, ServerTestCase, free_port, tni_text, DEFAULT_MIME
from service_support import SHM, as_nobody, ctl, event_file, have_setpriv, is_root, nobody, run_detached

SSI_PAGE = '<p>top</p>\n<!--#include virtual="/part.html" -->\n'


def post(port, path, body=b"data", timeout=10):
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as c:
        c.sendall(("POST %s HTTP/1.1\r\nHost: a\r\nConnection: close\r\nContent-Length: %d\r\n\r\n"
                   % (path, len(body))).encode() + body)
        return read_all(c)


def get(port, path, timeout=10):
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as c:
        c.sendall(("GET %s HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n" % path).encode())
        return read_all(c)


def read_all(c):
    data = b""
    while True:
        chunk = c.recv(65536)
        if not chunk:
            return data
        data += chunk


def fill_site(directory):
    """htdocs with a static page, an .shtml page and the probe CGI program, readable by all."""
    os.makedirs(os.path.join(directory, "htdocs", "cgi-bin"))
    with open(os.path.join(directory, "htdocs", "index.html"), "w") as f:
        f.write("<p>static</p>")
    with open(os.path.join(directory, "htdocs", "part.html"), "w") as f:
        f.write("<p>part</p>")
    with open(os.path.join(directory, "htdocs", "page.shtml"), "w") as f:
        f.write(SSI_PAGE)
    shutil.copy(PROBE, os.path.join(directory, "htdocs", "cgi-bin", "probe.py"))
    for root, dirs, files in os.walk(directory):
        for d in dirs:
            os.chmod(os.path.join(root, d), 0o755)
        for name in files:
            os.chmod(os.path.join(root, name), 0o755 if name.endswith(".py") else 0o644)
    os.chmod(directory, 0o755)


SITE = {"Domains": ["main"]}
MAIN = {"HTMLRoot": "htdocs", "CGIDir": "cgi-bin", "names": ["*"]}


class UnwritableDirectory(ServerTestCase):
    """As root the server runs as nobody in root's directory; otherwise the directory is made read-only."""

    def args(self):
        return ("-t", "--user", "nobody") if is_root() else ("-t",)

    def make_read_only(self, directory):
        if not is_root():
            os.chmod(directory, 0o555)
            self.addCleanup(os.chmod, directory, 0o755)

    def test_pages_that_need_a_temporary_file_answer_500(self):
        s = self.make_server(config={"$SYS": dict(SITE, TransLevel=2), "main": MAIN}, args=self.args())
        fill_site(s.dir)
        self.make_read_only(s.dir)
        s.start()
        s.wait_for("is not writable")
        self.assertIn(b"static", get(s.port, "/index.html"))
        for name, answer in (("ssi", get(s.port, "/page.shtml")), ("post", post(s.port, "/cgi-bin/probe.py?echo"))):
            with self.subTest(name):
                head, _, body = answer.partition(b"\r\n\r\n")
                self.assertTrue(head.startswith(b"HTTP/1.1 500 "), answer[:200])
                self.assertEqual(body, b"500 Internal Server Error\r\n")
        s.wait_for("Cannot create or write a temporary file in the working directory (", count=2)

    def test_the_warning_reaches_standard_error_without_a_terminal(self):
        directory = tempfile.mkdtemp(prefix="bramblex-ro-")
        self.addCleanup(shutil.rmtree, directory, True)
        port = free_port()
        with open(os.path.join(directory, "Bramblex.tni"), "w") as f:
            f.write(tni_text({"$SYS": dict(SITE, ServerPort=port, TransLevel=1), "main": MAIN}))
        with open(os.path.join(directory, "MIME.cfg"), "w") as f:
            f.write(DEFAULT_MIME)
        fill_site(directory)
        self.make_read_only(directory)
        env = dict(os.environ, BRAMBLEX_INSTANCE="ro%d_%d" % (os.getpid(), port))
        proc = subprocess.Popen([BRAMBLEX] + list(self.args()), cwd=directory, env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            deadline = time.time() + 15
            while time.time() < deadline:
                try:
                    socket.create_connection(("127.0.0.1", port), timeout=1).close()
                    break
                except OSError:
                    time.sleep(0.1)
            proc.send_signal(signal.SIGTERM)
            _, err = proc.communicate(timeout=15)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        self.assertEqual(proc.returncode, 0, err)
        warnings = [line for line in err.splitlines() if "is not writable" in line]
        self.assertEqual(len(warnings), 1, err)
        self.assertIn("bramblex: The working directory %s is not writable (" % os.path.realpath(directory), warnings[0])


@unittest.skipUnless(is_root(), "switching users needs root")
class RunAsUser(ServerTestCase):
    def test_cgi_programs_run_as_the_given_user(self):
        uid, gid = nobody()
        s = self.make_server(config={"$SYS": dict(SITE, TransLevel=3), "main": MAIN}, args=("-t", "--user", "nobody"))
        fill_site(s.dir)
        os.chown(s.dir, uid, gid)  # nobody writes the logs and temporary files here
        s.start()
        answer = get(s.port, "/cgi-bin/probe.py?ids")
        self.assertIn(b"uid=%d euid=%d gid=%d" % (uid, uid, gid), answer)
        groups = answer.split(b"groups=")[1].split(b"\n")[0].split(b",")
        self.assertNotIn(b"0", groups)
        self.assertNotIn("Running as root", s.screen_text())
        self.assertIn(b"part", get(s.port, "/page.shtml"))  # a temporary file of nobody's
        self.assertEqual(s.ctl("reload").returncode, 0)  # root still reaches the events
        self.assertEqual(s.stop(), 0)
        self.assertEqual(os.stat(s.path("BRAMBLEX.LOG")).st_uid, uid)

    def test_root_without_user_is_warned(self):
        s = self.make_server(config={"$SYS": {"TransLevel": 2}}).start()
        self.assertIn("Running as root: CGI programs run as root too; start with --user NAME", s.screen_text())

    def test_root_without_user_keeps_no_capability_in_any_thread(self):
        # Capabilities belong to each thread: one made before they were
        # given up would serve files and start programs with all of them.
        for resolve in (False, True):
            with self.subTest(resolve=resolve):
                s = self.make_server(config={"$SYS": dict(SITE, TransLevel=3, ResolveIP=resolve), "main": MAIN})
                fill_site(s.dir)
                s.start()
                self.assertIn(b"part", get(s.port, "/page.shtml"))  # session threads exist now
                held = {}
                for task in os.listdir("/proc/%d/task" % s.proc.pid):
                    with open("/proc/%d/task/%s/status" % (s.proc.pid, task)) as f:
                        status = f.read()
                    effective = int(status.split("CapEff:")[1].split()[0], 16)
                    if effective:
                        held[status.split("Name:")[1].split("\n")[0].strip()] = hex(effective)
                self.assertEqual(held, {})
                self.assertIn(b"uid=0 euid=0", get(s.port, "/cgi-bin/probe.py?ids"))
                s.stop()

    def test_a_server_started_with_user_leaves_nothing_of_roots(self):
        uid, gid = nobody()
        s = self.make_server(config={"$SYS": dict(SITE, TransLevel=3), "main": MAIN}, args=("-t", "--user", "nobody"))
        fill_site(s.dir)
        os.chown(s.dir, uid, gid)
        s.start()
        instance_lock = os.path.join(SHM, "BRAMBLEX.LOCK." + s.instance)
        self.assertEqual(os.stat(instance_lock).st_uid, uid)
        self.assertEqual(s.stop(), 0)
        self.assertFalse(os.path.exists(instance_lock))
        self.assertEqual(os.stat(s.path("Bramblex.lock")).st_uid, uid)
        # The same site started by that user alone, as a service manager would.
        proc = subprocess.Popen(as_nobody([BRAMBLEX, "-t"]), cwd=s.dir, env=dict(s.env()),
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        try:
            self.assertIn(b"static", get_when_up(s.port, proc, "/index.html"))
            self.assertEqual(ctl(s.instance, "shutdown", "--wait", "20").returncode, 0)
            self.assertEqual(proc.wait(20), 0, proc.stderr.read())
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
            proc.stderr.close()
        self.assertFalse(os.path.exists(instance_lock))


def get_when_up(port, proc, path, timeout=20):
    deadline = time.time() + timeout
    while True:
        if proc.poll() is not None:
            raise AssertionError("the server ended: %s" % proc.stderr.read())
        try:
            return get(port, path)
        except OSError:
            if time.time() > deadline:
                raise
            time.sleep(0.1)


class LocalUser:
    """A user made for one test and removed after it."""

    def __init__(self, test, name):
        subprocess.run(["useradd", "--system", "--user-group", "--no-create-home", "--shell", "/usr/sbin/nologin",
                        name], check=True, capture_output=True)
        test.addCleanup(subprocess.run, ["userdel", name], capture_output=True)
        entry = pwd.getpwnam(name)
        self.name, self.uid, self.gid = name, entry.pw_uid, entry.pw_gid

    def argv(self, argv):
        return ["setpriv", "--reuid=%d" % self.uid, "--regid=%d" % self.gid, "--clear-groups"] + list(argv)

    def can_open(self, path):
        r = subprocess.run(self.argv(["python3", "-c", "import os, sys; os.open(sys.argv[1], os.O_RDONLY)", path]),
                           capture_output=True, text=True, timeout=30)
        return r.returncode == 0

    def hold_lock(self, test, path):
        """A process of the user that holds an exclusive flock on path until the test ends."""
        holder = subprocess.Popen(self.argv(["python3", "-c", "import fcntl, os, sys, time\n"
                                             "fd = os.open(sys.argv[1], os.O_RDONLY)\n"
                                             "fcntl.flock(fd, fcntl.LOCK_EX)\n"
                                             "print('held', flush=True)\ntime.sleep(120)", path]),
                                  stdout=subprocess.PIPE, text=True)
        test.addCleanup(holder.stdout.close)
        test.addCleanup(holder.wait)
        test.addCleanup(holder.kill)
        test.assertEqual(holder.stdout.readline().strip(), "held")
        return holder


def shm_file(test, path, owner, content=b"\0" * 32, mode=0o644):
    """A file in /dev/shm made by owner (a semaphore is 32 bytes), removed after the test."""
    with open(path, "wb") as f:
        f.write(content)
    os.chown(path, owner.uid, owner.gid)
    os.chmod(path, mode)
    test.addCleanup(lambda: os.path.exists(path) and os.remove(path))


@unittest.skipUnless(is_root() and have_setpriv(), "making users needs root (and setpriv)")
class OtherLocalUsers(ServerTestCase):
    """Another user of the machine, who can read the site, against the server."""

    def setUp(self):
        super().setUp()
        self.other = LocalUser(self, "bxother%d" % (os.getpid() % 100000))

    def site(self):
        s = self.make_server(config={"$SYS": dict(SITE, TransLevel=3), "main": MAIN})
        fill_site(s.dir)
        return s

    def test_locks_held_by_another_user_keep_no_server_from_starting(self):
        s = self.site()
        self.other.hold_lock(self, s.dir)  # the working directory itself, readable by all
        s.start()
        self.assertIn(b"static", get(s.port, "/index.html"))
        for name in (os.path.join(SHM, "BRAMBLEX.LOCK." + s.instance), s.path("Bramblex.lock")):
            with self.subTest(name):
                self.assertEqual(os.stat(name).st_mode & 0o077, 0)
                self.assertFalse(self.other.can_open(name))
        self.assertEqual(s.stop(), 0)
        s.start(wait_for=None)  # and again, with the lock file of the first run in place
        s.wait_for("started.", count=2)
        self.assertEqual(s.stop(), 0)

    def test_names_another_user_made_first_refuse_the_start(self):
        s = Server(config={"$SYS": dict(SITE, TransLevel=3), "main": MAIN})  # never started by the harness
        self.addCleanup(shutil.rmtree, s.dir, True)
        fill_site(s.dir)
        names = [("instance lock", os.path.join(SHM, "BRAMBLEX.LOCK." + s.instance)),
                 ("directory lock", s.path("Bramblex.lock"))]
        names += [(event + " event", event_file(s.instance, event)) for event in ("SHUTDOWN", "UPDATED", "FINISHED")]
        names += [("reload status", os.path.join(SHM, "BRAMBLEX.RELOADED." + s.instance))]
        for what, path in names:
            with self.subTest(what):
                shm_file(self, path, self.other)
                if what == "instance lock":
                    self.other.hold_lock(self, path)
                try:
                    r = run_detached(s.dir, ["-t"], s.instance)
                    self.assertEqual(r.returncode, 1, r.stderr)
                    self.assertIn("%s belongs to user '%s' (uid %d)" % (os.path.realpath(path), self.other.name,
                                                                        self.other.uid), r.stderr)
                    self.assertTrue(os.path.exists(path), "another user's name is never removed")
                    self.assertEqual(os.stat(path).st_uid, self.other.uid)
                finally:
                    os.remove(path)
                left = [n for n in os.listdir(SHM) if n.endswith("." + s.instance)]
                self.assertEqual(left, [], "the refused server removed its own names")

    def test_bramblexctl_believes_only_the_servers_status_and_shows_it_escaped(self):
        """No server runs; its user 'nobody' made the reload event, and someone made the status."""
        instance = "status%d_%d" % (os.getpid(), free_port())
        server_user = LocalUser.__new__(LocalUser)
        server_user.uid, server_user.gid = nobody()
        shm_file(self, event_file(instance, "UPDATED"), server_user, mode=0o600)
        status = os.path.join(SHM, "BRAMBLEX.RELOADED." + instance)
        text = b"%d refused line 3: \x1b]0;owned\x07\x1b[2J bad\n" % (1 << 62)
        for owner, expected in ((server_user, "refused the configuration file (line 3: \\x1B]0;owned\\x07\\x1B[2J bad)"),
                                (self.other, "the server did not confirm the reload within 2 s")):
            with self.subTest(owner.uid):
                shm_file(self, status, owner, text)
                r = ctl(instance, "reload", "--wait", "2")
                self.assertEqual(r.returncode, 1)
                self.assertIn(expected, r.stderr)
                self.assertNotIn("\x1b", r.stderr)
                os.remove(status)

    def test_the_configuration_files_lock_is_closed_to_other_users(self):
        d = tempfile.mkdtemp(prefix="bramblex-lock-")
        self.addCleanup(shutil.rmtree, d, True)
        os.chmod(d, 0o755)
        config = os.path.join(d, "Bramblex.tni")
        lock = config + ".lock"
        staff = pwd.getpwnam(self.other.name).pw_gid
        # (file mode, file group, lock file left by an older version (mode) or none) -> lock mode
        cases = [(0o644, 0, None, 0o600), (0o664, staff, None, 0o660), (0o664, staff, 0o664, 0o660),
                 (0o644, 0, 0o666, 0o600)]
        for mode, group, old_lock, expected in cases:
            with self.subTest(mode=oct(mode), old_lock=old_lock):
                with open(config, "w") as f:
                    f.write(tni_text({"$SYS": {"MaxClients": 10}}))
                os.chown(config, 0, group)
                os.chmod(config, mode)
                if old_lock is not None:
                    with open(lock, "w"):
                        pass
                    os.chmod(lock, old_lock)
                r = subprocess.run([BRAMBLEXCTL, "config", config, "set", "$SYS", "MaxClients", "--cardinal", "20"],
                                   capture_output=True, text=True, timeout=30)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(os.stat(lock).st_mode & 0o777, expected)
                self.assertEqual(os.stat(lock).st_gid, group)
                # The group's members may write the file, and so lock it; nobody else.
                self.assertEqual(self.other.can_open(lock), group == staff)
                self.assertEqual(os.stat(config).st_mode & 0o777, mode)
                os.remove(lock)


if __name__ == "__main__":
    unittest.main()
