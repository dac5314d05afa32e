"""Where the server may write and who it runs as: an unwritable working
directory gives clear 500 answers and one warning instead of empty pages
and lost logs; --user drops root after binding."""
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import unittest

from cgi_support import PROBE
from harness import BRAMBLEX, Server, ServerTestCase, free_port, tni_text, DEFAULT_MIME
from service_support import is_root, nobody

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


if __name__ == "__main__":
    unittest.main()
