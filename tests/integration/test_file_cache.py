"""Files kept open between requests: a change on disk is seen within a
second, the answers and log lines are those of a first request, the kept
descriptors stay few however many files are asked for, and a reload lets
go of them all."""
import os
import re
import shutil
import socket
import time
import unittest

from harness import ServerTestCase
from http_client import header, read_head, read_response

# One second, and time to ask on a loaded machine.
SEEN_WITHIN = 2.0 * float(os.environ.get("BX_TIME_SCALE", "1"))
SMALL = b"small file content\n"
LARGE = bytes(range(256)) * 300  # past the size kept in memory: sent from a kept descriptor
KEPT_DESCRIPTORS = 64
DISTINCT_PATHS = 10000


def site_config(trans_level=2):
    return {"$SYS": {"Domains": ["main"], "Timeout": 30, "TransLevel": trans_level},
            "main": {"HTMLRoot": "HTMLRoot", "names": ["*"]}}


def open_descriptors(pid):
    return len(os.listdir("/proc/%d/fd" % pid))


def can_bypass_permissions(pid):
    """The server may read any file: CAP_DAC_OVERRIDE or CAP_DAC_READ_SEARCH."""
    with open("/proc/%d/status" % pid) as f:
        effective = int(re.search(r"CapEff:\s*([0-9a-f]+)", f.read()).group(1), 16)
    return bool(effective & 0b110)


class Client:
    """One keep-alive connection; reopened when the server closes it."""

    def __init__(self, port):
        self.port = port
        self.sock = None
        self.rest = b""

    def get(self, path):
        """(status line, header lines, body, whole): whole is False when the body was cut."""
        if self.sock is None:
            self.sock = socket.create_connection(("127.0.0.1", self.port), timeout=10)
            self.rest = b""
        self.sock.sendall(("GET %s HTTP/1.1\r\nHost: main.test\r\n\r\n" % path).encode())
        try:
            status, lines, body, self.rest = read_response(self.sock, buffered=self.rest)
            whole = True
        except EOFError:
            status, lines, body, whole = None, [], b"", False
        if not whole or header(lines, "Connection") == "close":
            self.close()
        return status, lines, body, whole

    def close(self):
        if self.sock is not None:
            self.sock.close()
        self.sock = None


class FileCache(ServerTestCase):
    def start_site(self, trans_level=2):
        s = self.make_server(config=site_config(trans_level))
        os.makedirs(s.path("HTMLRoot"))
        return s.start()

    def until(self, ask, expected, what):
        """Polls ask() until it returns expected, for SEEN_WITHIN seconds."""
        deadline = time.time() + SEEN_WITHIN
        got = ask()
        while got != expected and time.time() < deadline:
            time.sleep(0.05)
            got = ask()
        self.assertEqual(got, expected, what)

    def test_changes_on_disk_are_seen_within_a_second(self):
        s = self.start_site()
        root = s.path("HTMLRoot")
        client = Client(s.port)
        self.addCleanup(client.close)

        def rewrite(path, content):
            with open(path, "r+b") as f:  # in place: the same file, new bytes
                f.write(content)
                f.truncate()

        def replace(path, content):
            with open(path + ".new", "wb") as f:
                f.write(content)
            os.replace(path + ".new", path)

        def to_file(path, content):
            shutil.rmtree(path)
            with open(path, "wb") as f:
                f.write(content)

        def to_directory(path, content):
            os.remove(path)
            os.mkdir(path)

        # (name, change, what a GET answers after it: status, body)
        found = "HTTP/1.1 200 Document follows"
        cases = [
            ("same size", lambda p, old: rewrite(p, bytes(reversed(old))), lambda old: (found, bytes(reversed(old)))),
            ("new size", lambda p, old: rewrite(p, old + b"more"), lambda old: (found, old + b"more")),
            ("truncated", lambda p, old: rewrite(p, b""), lambda old: (found, b"")),
            ("renamed over", lambda p, old: replace(p, old[:-1] + b"!"), lambda old: (found, old[:-1] + b"!")),
            ("deleted", lambda p, old: os.remove(p), lambda old: ("HTTP/1.1 404 Not Found", b"404 Not Found\r\n")),
            ("made a directory", to_directory, lambda old: (found, b"")),
        ]
        for size_name, content in (("small", SMALL), ("large", LARGE)):
            for name, change, after in cases:
                with self.subTest(size=size_name, change=name):
                    path = "/%s-%s" % (size_name, name.replace(" ", "-"))
                    with open(os.path.join(root, path[1:]), "wb") as f:
                        f.write(content)
                    for _ in range(2):  # the second from the cache
                        self.assertEqual(client.get(path)[::2], (found, content))
                    change(os.path.join(root, path[1:]), content)
                    self.until(lambda: client.get(path)[::2], after(content), name)

        with self.subTest(change="directory made a file"):
            os.mkdir(os.path.join(root, "was-dir"))
            for _ in range(2):
                self.assertEqual(client.get("/was-dir")[::2], (found, b""))
            to_file(os.path.join(root, "was-dir"), SMALL)
            self.until(lambda: client.get("/was-dir")[::2], (found, SMALL), "directory made a file")

    def test_file_made_unreadable_is_seen_within_a_second(self):
        # The server gives up every capability at start, root or not, so a
        # file without read permission cannot be opened even by a root
        # server: its answer is then the head alone, and the connection ends.
        s = self.start_site()
        if can_bypass_permissions(s.proc.pid):
            self.skipTest("the server may read files whatever their mode")
        for name, content in (("small.html", SMALL), ("large.bin", LARGE)):
            with self.subTest(name=name):
                path = s.write_file("HTMLRoot/" + name, content)
                client = Client(s.port)
                self.addCleanup(client.close)
                for _ in range(2):
                    self.assertEqual(client.get("/" + name)[2:], (content, True))
                os.chmod(path, 0)

                def answer():
                    status, lines, _, whole = client.get("/" + name)
                    return whole, header(lines, "Content-Length")

                self.until(answer, (False, None), "unreadable")
                # What the cut answer said before the connection ended.
                with socket.create_connection(("127.0.0.1", s.port), timeout=10) as c:
                    c.sendall(("GET /%s HTTP/1.1\r\nHost: main.test\r\n\r\n" % name).encode())
                    lines, rest = read_head(c)
                    self.assertEqual(lines[0], "HTTP/1.1 200 Document follows")
                    self.assertEqual(header(lines, "Content-Length"), str(len(content)))
                    self.assertEqual(c.recv(100), b"")  # closed, nothing sent

    def test_a_second_answer_and_its_log_lines_are_those_of_the_first(self):
        s = self.start_site(trans_level=18)  # every header line logged
        s.write_file("HTMLRoot/a.html", SMALL)
        s.write_file("HTMLRoot/large.bin", LARGE)
        s.write_file("HTMLRoot/404-page.html", b"custom not found")
        date = re.compile(rb"Date: [^\r]*\r\n")
        paths = ("/a.html", "/large.bin", "/missing.html")
        sessions = 0
        for path in paths:
            with self.subTest(path=path):
                answers = []
                for _ in range(2):
                    with socket.create_connection(("127.0.0.1", s.port), timeout=10) as c:
                        c.sendall(("GET %s HTTP/1.1\r\nHost: main.test\r\nConnection: close\r\n\r\n"
                                   % path).encode())
                        data = b""
                        while True:
                            chunk = c.recv(65536)
                            if not chunk:
                                break
                            data += chunk
                    answers.append(date.sub(b"", data))
                    sessions += 1
                    s.wait_for("Session terminated", count=sessions)  # its lines are all logged
                self.assertEqual(answers[0], answers[1])
        # The response lines of each answer, in order, the date aside.
        groups = []
        for m in s.messages():
            if "> " not in m or "> Date: " in m:
                continue
            line = m[m.index("> "):]
            if line.startswith("> HTTP/1.1 "):
                groups.append([])
            groups[-1].append(line)
        self.assertEqual(len(groups), 2 * len(paths), groups)
        for first, second in zip(groups[0::2], groups[1::2]):
            self.assertEqual(first, second)
        self.assertIn("> Content-Type: text/html", groups[0])
        self.assertIn("> Content-Length: %d" % len(LARGE), groups[2])

    def test_descriptors_stay_bounded_and_a_reload_lets_go_of_them(self):
        s = self.start_site()
        root = s.path("HTMLRoot")
        s.write_file("HTMLRoot/small", SMALL)
        s.write_file("HTMLRoot/large", LARGE)
        # Distinct names, shared content: links to the two files.
        large_count = DISTINCT_PATHS // 5
        names = []
        for i in range(DISTINCT_PATHS):
            name = "%s%d" % ("L" if i < large_count else "s", i)
            os.link(os.path.join(root, "large" if i < large_count else "small"), os.path.join(root, name))
            names.append(name)
        client = Client(s.port)
        self.addCleanup(client.close)
        client.get("/small")
        base = open_descriptors(s.proc.pid)
        most = base
        for i, name in enumerate(names):
            status, _, body, _ = client.get("/" + name)
            self.assertEqual(len(body), len(LARGE) if name[0] == "L" else len(SMALL), name)
            if i % 250 == 0:
                most = max(most, open_descriptors(s.proc.pid))
        most = max(most, open_descriptors(s.proc.pid))
        self.assertLessEqual(most - base, KEPT_DESCRIPTORS + 4)
        self.assertGreater(most - base, 0, "larger files are sent from kept descriptors")

        s.ctl("reload")  # returns once the new settings are in force
        self.assertLessEqual(open_descriptors(s.proc.pid), base + 1)
        self.assertEqual(client.get("/L0")[2], LARGE)


if __name__ == "__main__":
    unittest.main()
