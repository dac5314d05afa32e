"""Helpers for the CGI and SSI integration tests: a site with the probe
program, chunked decoding and checks that the server left nothing behind."""
import unittest
import os
import shutil
import time

from harness import Server

PROBE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "cgi", "probe.py")


def site(timeout=4):
    s = Server(config={"$SYS": {"Domains": ["main"], "Timeout": timeout, "TransLevel": 2},
                       "main": {"HTMLRoot": "htdocs", "CGIDir": "cgi-bin", "names": ["*"]}})
    os.makedirs(s.path("htdocs", "cgi-bin"))
    shutil.copy(PROBE, s.path("htdocs", "cgi-bin", "probe.py"))
    os.chmod(s.path("htdocs", "cgi-bin", "probe.py"), 0o755)
    return s


def dechunk(data):
    """Chunked body -> (body, rest after the last chunk); raises on bad framing."""
    body = b""
    while True:
        eol = data.index(b"\r\n")
        size = int(data[:eol], 16)
        data = data[eol + 2:]
        if size == 0:
            assert data.startswith(b"\r\n"), data[:20]
            return body, data[2:]
        assert data[size:size + 2] == b"\r\n", "chunk not closed"
        body += data[:size]
        data = data[size + 2:]


def split_response(data):
    head, rest = data.split(b"\r\n\r\n", 1)
    return head.decode("latin-1").split("\r\n"), rest


def children(pid):
    """(pid, state) of every process whose parent is pid."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                stat = f.read()
        except OSError:
            continue
        fields = stat[stat.rindex(")") + 2:].split()
        if int(fields[1]) == pid:
            found.append((int(entry), fields[0]))
    return found


def gone(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            stat = f.read()
    except OSError:
        return True
    return stat[stat.rindex(")") + 2] == "Z"  # dead, its new parent reaps it


def fd_count(pid):
    return len(os.listdir("/proc/%d/fd" % pid))


def wait_until(check, timeout=5):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if check():
            return True
        time.sleep(0.05)
    return check()


def assert_nothing_left(test, server, fds_before):
    """No child, zombie, temporary file or extra descriptor of the server."""
    pid = server.proc.pid
    test.assertTrue(wait_until(lambda: not children(pid)), "children left: %r" % children(pid))
    tmp = lambda: [n for n in os.listdir(server.dir) if n.endswith(".tmp")]
    test.assertTrue(wait_until(lambda: not tmp()), "temporary files left: %r" % tmp())
    test.assertTrue(wait_until(lambda: fd_count(pid) == fds_before),
                    "descriptors: %d, before: %d" % (fd_count(pid), fds_before))


class SharedSiteTestCase(unittest.TestCase):
    """One server for a whole class; at its end nothing may be left behind."""
    server = None
    fds_before = 0

    @classmethod
    def settle(cls):
        """Waits until no program runs and notes the server's descriptor count."""
        wait_until(lambda: not children(cls.server.proc.pid))
        cls.fds_before = fd_count(cls.server.proc.pid)

    @classmethod
    def tearDownClass(cls):
        s = cls.server
        try:
            assert_nothing_left(unittest.TestCase(), s, cls.fds_before)
            s.stop()
            s.check_clean_log()
        finally:
            s.cleanup()

    @classmethod
    def get(cls, path, method="GET", extra="", body=b""):
        request = ("%s %s HTTP/1.1\r\nHost: main\r\nConnection: close\r\n%s\r\n" % (method, path, extra)).encode()
        return cls.server.raw(request + body, timeout=20)
