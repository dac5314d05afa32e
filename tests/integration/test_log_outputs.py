"""The transaction log's FIFO and syslog outputs of the running server,
with a real FIFO reader and a real rsyslog."""
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
import unittest

from harness import ServerTestCase

RSYSLOGD = "/usr/sbin/rsyslogd"


class FifoReader:
    """Reads the server's FIFO in a thread, as `cat` would."""

    def __init__(self, path):
        self.data = b""
        self.fd = os.open(path, os.O_RDONLY)
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while True:
            try:
                chunk = os.read(self.fd, 65536)
            except OSError:
                return
            if not chunk:
                return
            self.data += chunk

    def wait_for(self, text, timeout=10):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if text.encode() in self.data:
                return
            time.sleep(0.05)
        raise AssertionError("FIFO reader never got %r; got %r" % (text, self.data[-2000:]))

    def close(self):
        os.close(self.fd)


class PipeOutput(ServerTestCase):
    def test_readers_receive_lines_with_cr_lf_and_a_new_reader_continues(self):
        s = self.make_server(config={"$SYS": {"TransLevel": 6}}).start()
        fifo = s.path("BramblexTransLog")
        # The FIFO appears with the first line that reaches the pipe output.
        with s.connect() as c:
            c.sendall(b"GET /a HTTP/1.1\r\nHost: x\r\n\r\n")
            c.recv(100)
        deadline = time.time() + 10
        while not os.path.exists(fifo) and time.time() < deadline:
            time.sleep(0.05)
        self.assertTrue(os.path.exists(fifo))
        self.assertEqual(os.stat(fifo).st_mode & 0o777, 0o600)

        first = FifoReader(fifo)
        time.sleep(0.3)
        s.raw(b"GET /first-reader HTTP/1.1\r\nConnection: close\r\n\r\n")
        first.wait_for("< GET /first-reader HTTP/1.1\r\n")
        for line in first.data.split(b"\r\n")[:-1]:
            self.assertNotIn(b"\n", line)
        first.close()

        # The next line finds the reader gone; a new reader gets the lines after it.
        s.raw(b"GET /nobody-reads HTTP/1.1\r\nConnection: close\r\n\r\n")
        s.wait_for("< GET /nobody-reads HTTP/1.1")
        second = FifoReader(fifo)
        deadline = time.time() + 10
        while b"/second-reader" not in second.data and time.time() < deadline:
            s.raw(b"GET /second-reader HTTP/1.1\r\nConnection: close\r\n\r\n")
            time.sleep(0.2)
        second.wait_for("< GET /second-reader HTTP/1.1\r\n")
        second.close()

    def test_a_reader_that_stops_reading_never_slows_the_server(self):
        s = self.make_server(config={"$SYS": {"TransLevel": 4}}).start(wait_for=None)
        fifo = s.path("BramblexTransLog")
        deadline = time.time() + 10
        while not os.path.exists(fifo) and time.time() < deadline:
            time.sleep(0.05)
        fd = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)  # connected, never reads
        try:
            start = time.time()
            with s.connect() as c:
                for i in range(3000):  # about 3 log lines each: well past the pipe buffer
                    c.sendall(b"GET /%d HTTP/1.1\r\nHost: x\r\n\r\n" % i)
                    data = b""
                    while b"\r\n\r\n" not in data:
                        data += c.recv(4096)
                    n = int(data.split(b"Content-Length: ")[1].split(b"\r\n")[0]) if b"Content-Length" in data else 0
                    body = data.split(b"\r\n\r\n", 1)[1]
                    while len(body) < n:
                        body += c.recv(4096)
            self.assertLess(time.time() - start, 60)
        finally:
            os.close(fd)


@unittest.skipUnless(os.access(RSYSLOGD, os.X_OK), "rsyslogd is not installed")
class SyslogOutput(ServerTestCase):
    def setUp(self):
        super().setUp()
        self.rdir = tempfile.mkdtemp(prefix="bramblex-rsyslog-")
        conf = os.path.join(self.rdir, "rsyslog.conf")
        with open(conf, "w") as f:
            f.write('global(workDirectory="%s")\n' % self.rdir)
            f.write('module(load="imudp")\ninput(type="imudp" port="514" address="127.0.0.1")\n')
            f.write('template(name="fields" type="string" string="%pri%|%hostname%|%syslogtag%|%msg%\\n")\n')
            f.write('*.* action(type="omfile" file="%s/received.log" template="fields")\n' % self.rdir)
        self.received = os.path.join(self.rdir, "received.log")
        self.rsyslog = subprocess.Popen([RSYSLOGD, "-n", "-f", conf, "-i", os.path.join(self.rdir, "pid")],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        # Ready once its socket is bound to 127.0.0.1:514 (0100007F:0202 in /proc/net/udp).
        deadline = time.time() + 10
        while self.rsyslog.poll() is None and time.time() < deadline:
            with open("/proc/net/udp") as f:
                if any(line.split()[1] == "0100007F:0202" for line in f.readlines()[1:]):
                    break
            time.sleep(0.05)
        if self.rsyslog.poll() is not None:
            self.skipTest("rsyslogd could not start: %s" % self.rsyslog.stderr.read().decode(errors="replace"))

    def tearDown(self):
        try:
            super().tearDown()
        finally:
            self.rsyslog.send_signal(signal.SIGTERM)
            try:
                self.rsyslog.wait(10)
            except subprocess.TimeoutExpired:
                self.rsyslog.kill()
            shutil.rmtree(self.rdir, ignore_errors=True)

    def read_received(self):
        try:
            with open(self.received) as f:
                return f.read()
        except OSError:
            return ""

    def test_server_lines_arrive_with_priority_22_host_and_tag(self):
        s = self.make_server(config={"$SYS": {"TransLevel": 10, "SyslogHost": "127.0.0.1"}}).start()
        deadline = time.time() + 15
        while "/to-syslog" not in self.read_received() and time.time() < deadline:
            s.raw(b"GET /to-syslog HTTP/1.1\r\nConnection: close\r\n\r\n")
            time.sleep(0.3)
        lines = [l for l in self.read_received().splitlines() if "/to-syslog" in l]
        self.assertTrue(lines, self.read_received())
        pri, host, tag, msg = lines[0].split("|", 3)
        self.assertEqual(pri, "22")
        self.assertEqual(tag, "Bramblex:")
        # The short name of the socket's local address (loopback here).
        try:
            expected = socket.gethostbyaddr("127.0.0.1")[0].split(".")[0]
        except OSError:
            expected = "[127.0.0.1]"
        self.assertEqual(host, expected)
        self.assertIn("< GET /to-syslog HTTP/1.1", msg)


if __name__ == "__main__":
    unittest.main()
