"""The systemd unit in examples/: systemd's own check, settings that agree
with the server (stop time-out above the drain bound, reload that waits),
and, where systemd runs, a real start, reload and stop."""
import os
import pwd
import re
import shutil
import socket
import subprocess
import tempfile
import time
import unittest

from harness import BRAMBLEX, BRAMBLEXCTL, free_port, tni_text, DEFAULT_MIME

UNIT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", "examples", "systemd",
                                    "bramblex.service"))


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


def seconds(value):
    m = re.fullmatch(r"(\d+)(s|min)?", value)
    return int(m.group(1)) * (60 if m.group(2) == "min" else 1)


class UnitFile(unittest.TestCase):
    def test_systemd_analyze_verify_finds_nothing(self):
        analyze = shutil.which("systemd-analyze")
        self.assertIsNotNone(analyze, "systemd-analyze is missing (Debian package systemd)")
        directory = tempfile.mkdtemp(prefix="bramblex-unit-")
        self.addCleanup(shutil.rmtree, directory, True)
        path = os.path.join(directory, "bramblex.service")
        with open(path, "w") as f:
            # The manual pages come with the package, not with a build tree.
            f.write(re.sub(r"^Documentation=.*\n", "", unit_text(), flags=re.M))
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
        self.assertIsNone(setting(text, "PrivateDevices"))  # /dev/shm stays shared with bramblexctl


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
