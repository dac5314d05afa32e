"""The systemd units in examples/: systemd's own check, settings that agree
with the server (stop time-out above the drain bound, reload that waits),
a sandbox that systemd scores low and that every feature of the server
works in, and, where systemd runs, a real start, reload and stop."""
import ctypes
import os
import pwd
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import unittest

from cgi_support import PROBE
from harness import BRAMBLEX, BRAMBLEXCTL, Server, free_port, tni_text, DEFAULT_MIME
from remoted_support import REMOTED, UPDATED, Remoted
from tls_support import TestCA, read_all, tls_connect

UNITS = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", "examples", "systemd"))
UNIT = os.path.join(UNITS, "bramblex.service")
REMOTED_UNIT = os.path.join(UNITS, "bramblex-remoted.service")
ANALYZE = shutil.which("systemd-analyze")
STRACE = shutil.which("strace")
# The most exposure systemd-analyze may give each unit.
EXPOSURE_LIMITS = {UNIT: 3.0, REMOTED_UNIT: 2.5}


def unit_text(name_map=None, server=BRAMBLEX, ctl=BRAMBLEXCTL):
    """The unit with the installed programs replaced by the built ones."""
    with open(UNIT) as f:
        text = f.read()
    text = text.replace("/usr/local/bin/bramblexctl", ctl).replace("/usr/local/bin/bramblex ", server + " ")
    for old, new in (name_map or {}).items():
        text = text.replace(old, new)
    return text


def setting(text, key):
    values = re.findall(r"^%s=(.*)$" % re.escape(key), text, re.M)
    return values[-1] if values else None


def settings(text, key):
    return re.findall(r"^%s=(.*)$" % re.escape(key), text, re.M)


def seconds(value):
    m = re.fullmatch(r"(\d+)(s|min)?", value)
    return int(m.group(1)) * (60 if m.group(2) == "min" else 1)


class UnitFile(unittest.TestCase):
    def test_systemd_analyze_verify_finds_nothing(self):
        analyze = shutil.which("systemd-analyze")
        self.assertIsNotNone(analyze, "systemd-analyze is missing (Debian package systemd)")
        directory = tempfile.mkdtemp(prefix="bramblex-unit-")
        self.addCleanup(shutil.rmtree, directory, True)
        with open(REMOTED_UNIT) as f:
            remoted = f.read().replace("/usr/local/bin/bramblex-remoted", REMOTED)
        for name, text in (("bramblex.service", unit_text()), ("bramblex-remoted.service", remoted)):
            with self.subTest(name):
                path = os.path.join(directory, name)
                with open(path, "w") as f:
                    # The manual pages come with the package, not with a build tree.
                    f.write(re.sub(r"^Documentation=.*\n", "", text, flags=re.M))
                r = subprocess.run([analyze, "verify", path], capture_output=True, text=True, timeout=60)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(r.stderr.strip(), "", "systemd-analyze has remarks")

    def test_settings_agree_with_the_server(self):
        with open(UNIT) as f:
            text = f.read()
        start = setting(text, "ExecStart")
        drain = int(re.search(r"--drain-seconds (\d+)", start).group(1))
        # The drain, then up to 3 s for cut sessions, then the end itself.
        self.assertGreaterEqual(seconds(setting(text, "TimeoutStopSec")), drain + 10)
        self.assertIn("bramblexctl reload", setting(text, "ExecReload"))
        self.assertEqual(setting(text, "User"), "bramblex")
        self.assertEqual(setting(text, "WorkingDirectory"), "/srv/bramblex")
        self.assertIn("/srv/bramblex", setting(text, "ReadWritePaths"))
        self.assertEqual(setting(text, "AmbientCapabilities"), "CAP_NET_BIND_SERVICE")


def exposure(path):
    r = subprocess.run([ANALYZE, "security", "--offline=true", "--no-pager", path], capture_output=True, text=True,
                       timeout=120)
    m = re.search(r"Overall exposure level for \S+: (\d+\.\d+)", r.stdout + r.stderr)
    if not m:
        raise AssertionError("no exposure level for %s:\n%s%s" % (path, r.stdout, r.stderr))
    return float(m.group(1))


def syscall_group(name, seen=None):
    """The system calls of a systemd-analyze group (@name), nested groups expanded."""
    seen = set() if seen is None else seen
    if name in seen:
        return set()
    seen.add(name)
    r = subprocess.run([ANALYZE, "syscall-filter", name], capture_output=True, text=True, timeout=60, check=True)
    calls = set()
    for line in r.stdout.splitlines():
        entry = line.strip()
        if not entry or entry.startswith("#") or line == entry:  # comments and the group's own title
            continue
        calls |= syscall_group(entry, seen) if entry.startswith("@") else {entry}
    return calls


def allowed_syscalls(text):
    """What the unit's SystemCallFilter= lines allow, in order: an allow list, then '~' lines taking away."""
    allowed = None
    for line in settings(text, "SystemCallFilter"):
        deny = line.startswith("~")
        names = set()
        for entry in line.lstrip("~").split():
            names |= syscall_group(entry) if entry.startswith("@") else {entry}
        if deny:
            allowed = (allowed or set()) - names
        else:
            allowed = (allowed or set()) | names
    return allowed


def deny_write_execute():
    """What MemoryDenyWriteExecute= does (PR_SET_MDWE, Linux 6.3), for a child before exec; False without it."""
    libc = ctypes.CDLL(None, use_errno=True)
    pr_set_mdwe, pr_mdwe_refuse_exec_gain = 65, 1
    return libc.prctl(pr_set_mdwe, pr_mdwe_refuse_exec_gain, 0, 0, 0) == 0


def mdwe_supported():
    pid = os.fork()
    if pid == 0:
        os._exit(0 if deny_write_execute() else 1)
    return os.waitpid(pid, 0)[1] == 0


SYSCALL = re.compile(r"^(?:<\.\.\. )?([a-z_0-9]+)(?:\(| resumed>)")


def traced_calls(trace_files, program=BRAMBLEX):
    """(system calls, socket families) made by the program's own code: every
    thread, and each child up to its exec of another program (CGI)."""
    calls, families = set(), set()
    for path in trace_files:
        with open(path, errors="replace") as f:
            for line in f:
                m = SYSCALL.match(line)
                if not m:
                    continue
                calls.add(m.group(1))
                if m.group(1) == "socket":
                    families.add(line[len("socket("):].split(",")[0])
                if m.group(1) == "execve" and '"%s"' % program not in line:
                    break
    return calls, families


def sandbox_of(text):
    """A preexec function that gives a child the unit's umask and, where the
    kernel can, its MemoryDenyWriteExecute=."""
    umask = int(setting(text, "UMask"), 8)
    mdwe = setting(text, "MemoryDenyWriteExecute") == "yes" and mdwe_supported()

    def sandbox():
        os.umask(umask)
        if mdwe:
            deny_write_execute()
    return sandbox


def traced_env(base=None):
    """A tracer and LeakSanitizer cannot both attach to one process."""
    env = dict(os.environ if base is None else base)
    env["ASAN_OPTIONS"] = ":".join(o for o in (env.get("ASAN_OPTIONS", ""), "detect_leaks=0") if o)
    return env


def trace_files(trace):
    directory = os.path.dirname(trace)
    return [os.path.join(directory, name) for name in os.listdir(directory)]


class Hardening(unittest.TestCase):
    def setUp(self):
        if ANALYZE is None:
            self.fail("systemd-analyze is missing (Debian package systemd)")

    def test_systemd_scores_the_units_low(self):
        for path, limit in EXPOSURE_LIMITS.items():
            with self.subTest(os.path.basename(path)):
                self.assertLessEqual(exposure(path), limit)

    def test_files_of_the_services_are_never_world_readable(self):
        for path in EXPOSURE_LIMITS:
            with open(path) as f:
                text = f.read()
            with self.subTest(os.path.basename(path)):
                self.assertEqual(setting(text, "UMask"), "0027")
                # The services meet in /dev/shm (named events): nothing may give either its own.
                # PrivateDevices= binds the host's /dev/shm into the private /dev.
                self.assertIsNone(setting(text, "RemoveIPC"))
                self.assertNotIn("/dev/shm", " ".join(settings(text, "TemporaryFileSystem") +
                                                      settings(text, "InaccessiblePaths")))

    @unittest.skipUnless(STRACE, "strace is missing (Debian package strace)")
    def test_every_feature_works_inside_the_sandbox(self):
        """CGI programs, SSI, HTTPS (the TLS module loaded), the FIFO and syslog
        outputs, reload and stop through the named events, under the unit's
        umask and write-or-execute rule, with only the system calls and
        address families the unit allows."""
        with open(UNIT) as f:
            text = f.read()
        directory = tempfile.mkdtemp(prefix="bramblex-sandbox-")
        self.addCleanup(shutil.rmtree, directory, True)
        os.chmod(directory, 0o755)
        port, secure = free_port(), free_port()
        instance = "sandbox%d_%d" % (os.getpid(), port)
        ca = TestCA()
        self.addCleanup(shutil.rmtree, ca.dir, True)
        ca.issue("server", ["main.test"], os.path.join(directory, "certs"))
        with open(os.path.join(directory, "Bramblex.tni"), "w") as f:
            f.write(tni_text({"$SYS": {"ServerPort2": (port, secure), "Enable": ("byte", 3),
                                       "TLSCertificate": "certs/server.pem", "TLSKey": "certs/server.key",
                                       "TransLevel": 13, "TransLogName": "bramblex.log",
                                       "SyslogHost": "127.0.0.1", "EnableCommonLog": True,
                                       "CommonLogName": "common.log", "Domains": ["main"]},
                              "main": {"HTMLRoot": "htdocs", "CGIDir": "cgi-bin", "names": ["*"]}}))
        with open(os.path.join(directory, "MIME.cfg"), "w") as f:
            f.write(DEFAULT_MIME)
        os.makedirs(os.path.join(directory, "htdocs", "cgi-bin"))
        with open(os.path.join(directory, "htdocs", "part.html"), "w") as f:
            f.write("<p>part</p>")
        with open(os.path.join(directory, "htdocs", "page.shtml"), "w") as f:
            f.write('<p>top</p>\n<!--#include virtual="/part.html" -->\n')
        shutil.copy(PROBE, os.path.join(directory, "htdocs", "cgi-bin", "probe.py"))
        os.chmod(os.path.join(directory, "htdocs", "cgi-bin", "probe.py"), 0o755)
        trace = os.path.join(directory, "trace", "call")
        os.makedirs(os.path.dirname(trace))
        env = traced_env(dict(os.environ, BRAMBLEX_INSTANCE=instance))
        proc = subprocess.Popen([STRACE, "-f", "-ff", "-qq", "-o", trace, BRAMBLEX, "-t"], cwd=directory, env=env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                preexec_fn=sandbox_of(text))
        fifo = None
        try:
            self.wait_for_port(port, proc)
            deadline = time.time() + 20
            while not os.path.exists(os.path.join(directory, "BramblexTransLog")) and time.time() < deadline:
                time.sleep(0.05)
            fifo = os.open(os.path.join(directory, "BramblexTransLog"), os.O_RDONLY | os.O_NONBLOCK)
            answers = {
                "cgi": self.exchange(port, "GET /cgi-bin/probe.py?hello HTTP/1.1\r\nHost: a\r\n"
                                           "Connection: close\r\n\r\n"),
                "post": self.exchange(port, "POST /cgi-bin/probe.py?echo HTTP/1.1\r\nHost: a\r\n"
                                            "Connection: close\r\nContent-Length: 4\r\n\r\nping"),
                "ssi": self.exchange(port, "GET /page.shtml?token=secret HTTP/1.1\r\nHost: a\r\n"
                                           "Connection: close\r\n\r\n"),
            }
            with tls_connect(secure, ca) as c:
                c.sendall(b"GET /part.html HTTP/1.1\r\nHost: main.test\r\nConnection: close\r\n\r\n")
                answers["https"] = read_all(c)
            for name, expected in (("cgi", b"hello"), ("post", b"ping"), ("ssi", b"<p>part</p>"),
                                   ("https", b"<p>part</p>")):
                with self.subTest(name):
                    self.assertTrue(answers[name].startswith(b"HTTP/1.1 200 "), answers[name][:200])
                    self.assertIn(expected, answers[name])
            self.assertEqual(self.ctl(instance, "reload").returncode, 0)
            piped = b""
            deadline = time.time() + 20
            while b"page.shtml" not in piped and time.time() < deadline:
                try:
                    piped += os.read(fifo, 65536)
                except BlockingIOError:
                    time.sleep(0.1)
            self.assertIn(b"page.shtml", piped)
            stopped = self.ctl(instance, "shutdown", "--wait", "30")
            self.assertEqual(stopped.returncode, 0, stopped.stderr)
            self.assertEqual(proc.wait(30), 0, proc.stderr.read().decode(errors="replace"))
        finally:
            if fifo is not None:
                os.close(fifo)
            if proc.poll() is None:
                proc.kill()
                proc.wait()
            proc.stderr.close()
        for name in ("common.log", "bramblex.log", "BramblexTransLog"):
            with self.subTest(name):
                self.assertEqual(os.stat(os.path.join(directory, name)).st_mode & 0o007, 0)
        calls, families = traced_calls(trace_files(trace))
        self.assertIn("execve", calls)
        self.assertIn("sendto", calls)  # the syslog datagrams
        self.assertEqual(calls - allowed_syscalls(text), set())
        self.assertEqual(families - set(setting(text, "RestrictAddressFamilies").split()), set())

    @unittest.skipUnless(STRACE, "strace is missing (Debian package strace)")
    def test_the_remote_service_posts_the_servers_reload_inside_its_sandbox(self):
        with open(REMOTED_UNIT) as f:
            text = f.read()
        server = Server(config={"$SYS": {"TransLevel": 3}})
        self.addCleanup(server.cleanup)
        server.start()
        remoted = Remoted(directories=["%s=%s" % (server.dir, server.instance)])
        self.addCleanup(remoted.cleanup)
        trace = os.path.join(remoted.dir, "trace", "call")
        os.makedirs(os.path.dirname(trace))
        remoted.start(prefix=[STRACE, "-f", "-ff", "-qq", "-o", trace], preexec_fn=sandbox_of(text),
                      env={"ASAN_OPTIONS": traced_env()["ASAN_OPTIONS"]})
        mode = os.stat(server.path("Bramblex.tni")).st_mode
        with remoted.logged_in(server.dir, "Bramblex.TNI") as c:
            for line in ("A$SYS", "KMaxClients", "W32000000", "E" + UPDATED, "Q"):
                self.assertEqual(c.command(line), "+", line)
        server.wait_for("Reloading the INI data")
        # The service itself is stopped, as systemd would; the tracer then ends with it.
        with open("/proc/%d/task/%d/children" % (remoted.proc.pid, remoted.proc.pid)) as f:
            os.kill(int(f.read().split()[0]), signal.SIGTERM)
        self.assertEqual(remoted.stop(), 0, remoted.log())
        self.assertEqual(os.stat(server.path("Bramblex.tni")).st_mode, mode)
        calls, families = traced_calls(trace_files(trace), REMOTED)
        self.assertTrue({"accept", "accept4"} & calls, "no connection was traced")
        self.assertEqual(calls - allowed_syscalls(text), set())
        self.assertEqual(families - set(setting(text, "RestrictAddressFamilies").split()), set())

    @staticmethod
    def ctl(instance, *args):
        return subprocess.run([BRAMBLEXCTL] + list(args), env=dict(os.environ, BRAMBLEX_INSTANCE=instance),
                              capture_output=True, text=True, timeout=60)

    @staticmethod
    def wait_for_port(port, proc):
        deadline = time.time() + 30
        while time.time() < deadline:
            if proc.poll() is not None:
                raise AssertionError("the server ended: %s" % proc.stderr.read().decode(errors="replace"))
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                return
            except OSError:
                time.sleep(0.1)
        raise AssertionError("the server did not listen")

    @staticmethod
    def exchange(port, request):
        with socket.create_connection(("127.0.0.1", port), timeout=30) as c:
            c.sendall(request.encode())
            data = b""
            while True:
                chunk = c.recv(65536)
                if not chunk:
                    return data
                data += chunk


def systemd_runs():
    return os.geteuid() == 0 and os.path.isdir("/run/systemd/system") and shutil.which("systemctl")


@unittest.skipUnless(systemd_runs(), "systemd is not running here (or not as root)")
class UnderSystemd(unittest.TestCase):
    def setUp(self):
        self.name = "bramblex-test-%d" % os.getpid()
        self.dir = "/srv/" + self.name
        self.port = free_port()
        self.instance = "systemd%d" % os.getpid()
        try:
            user = pwd.getpwnam("bramblex")
            owner, group = "bramblex", None
        except KeyError:
            user = pwd.getpwnam("nobody")
            owner, group = "nobody", "nogroup"
        os.makedirs(os.path.join(self.dir, "htdocs"))
        # Copies the service user can reach whatever the checkout's directory allows.
        programs = os.path.join(self.dir, ".bin")
        os.makedirs(programs)
        server, ctl = shutil.copy(BRAMBLEX, programs), shutil.copy(BRAMBLEXCTL, programs)
        self.write_config({"$SYS": {"ServerPort": self.port, "TransLevel": 1, "Domains": ["main"]},
                           "main": {"HTMLRoot": "htdocs", "names": ["*"]}})
        with open(os.path.join(self.dir, "MIME.cfg"), "w") as f:
            f.write(DEFAULT_MIME)
        with open(os.path.join(self.dir, "htdocs", "index.html"), "w") as f:
            f.write("<p>served by systemd</p>")
        for root, dirs, files in os.walk(self.dir):
            for entry in dirs + files:
                if root != programs:
                    os.chown(os.path.join(root, entry), user.pw_uid, user.pw_gid)
        os.chown(self.dir, user.pw_uid, user.pw_gid)
        names = {"/srv/bramblex": self.dir, "User=bramblex": "User=" + owner,
                 "[Service]": "[Service]\nEnvironment=BRAMBLEX_INSTANCE=" + self.instance}
        if group:
            names["Group=bramblex"] = "Group=" + group
        self.unit = "/run/systemd/system/%s.service" % self.name
        with open(self.unit, "w") as f:
            f.write(unit_text(names, server, ctl))
        self.systemctl("daemon-reload")

    def tearDown(self):
        self.systemctl("stop", self.name, check=False)
        os.remove(self.unit)
        self.systemctl("daemon-reload", check=False)
        shutil.rmtree(self.dir, ignore_errors=True)

    def write_config(self, config):
        path = os.path.join(self.dir, "Bramblex.tni")
        with open(path + ".new", "w") as f:
            f.write(tni_text(config) if isinstance(config, dict) else config)
        os.replace(path + ".new", path)

    def systemctl(self, *args, check=True):
        r = subprocess.run(["systemctl"] + list(args), capture_output=True, text=True, timeout=90)
        if check:
            self.assertEqual(r.returncode, 0, "systemctl %s: %s" % (args, r.stderr))
        return r

    def get(self):
        deadline = time.time() + 20
        while True:
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=5) as c:
                    c.sendall(b"GET /index.html HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n")
                    data = b""
                    while True:
                        chunk = c.recv(65536)
                        if not chunk:
                            return data
                        data += chunk
            except OSError:
                if time.time() > deadline:
                    raise
                time.sleep(0.2)

    def test_start_reload_and_stop(self):
        self.systemctl("start", self.name)
        self.assertIn(b"served by systemd", self.get())
        self.systemctl("reload", self.name)
        self.write_config("[$SYS]\nServerPort = nonsense\n")
        self.assertNotEqual(self.systemctl("reload", self.name, check=False).returncode, 0)
        self.assertIn(b"served by systemd", self.get())  # the running settings stayed
        journal = subprocess.run(["journalctl", "-u", self.name, "--no-pager", "-o", "cat"], capture_output=True,
                                 text=True, timeout=60).stdout
        self.assertIn("keeping the running settings", journal)
        self.systemctl("stop", self.name)
        result = self.systemctl("show", "-p", "Result", "--value", self.name).stdout.strip()
        self.assertEqual(result, "success")
        with open(os.path.join(self.dir, "BRAMBLEX.LOG"), encoding="utf-8", errors="replace") as f:
            self.assertIn("Bramblex closing down", f.read())


if __name__ == "__main__":
    unittest.main()
