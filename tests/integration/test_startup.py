"""Start-up, listening sockets and the ways the server is stopped."""
import os
import signal
import socket
import time
import unittest

from tls_support import TestCA, read_all, tls_connect
from harness import Server, ServerTestCase, free_port, BRAMBLEXCTL


def port_in_use(port):
    with socket.socket() as s:
        try:
            s.bind(("0.0.0.0", port))
            return False
        except OSError:
            return True


def wait_exit(server, timeout):
    try:
        return server.proc.wait(timeout)
    except Exception:
        raise AssertionError("server still running after %ss:\n%s" % (timeout, server.screen_text()))


class Banner(ServerTestCase):
    def test_tni_file_names_the_file_and_puts_T_in_the_title(self):
        s = self.make_server(config={"$SYS": {}}).start()
        text = s.screen_text()
        self.assertIn("Getting configuration data from Bramblex.tni", text)
        self.assertIn("[T] Bramblex 2.0", text)
        self.assertRegex(text, r"exceptq support is (present|absent)")
        self.assertIn("Time zone is ", text)
        self.assertIn("HTTP listening on all interfaces, port %d" % s.port, text)
        self.assertIn("Bramblex 2.0 started.", text)
        self.assertIn("Press Ctrl+C to end", text)

    def test_without_configuration_file_tries_port_80(self):
        busy = port_in_use(80)
        s = self.make_server(config=None, args=())
        s.start(wait_for="HTTP listening on all interfaces, port 80")
        self.assertIn("Getting configuration data from Bramblex.ini", s.screen_text())
        self.assertIn("[I] Bramblex 2.0", s.screen_text())
        self.assertNotIn("is not valid", s.screen_text())  # a missing file is silent
        if busy:
            s.wait_for("Cannot bind to server port.")
        else:
            deadline = time.time() + 10
            while not any(t in s.screen_text() for t in (" started.", "Cannot bind to server port.")):
                self.assertLess(time.time(), deadline, s.screen_text())
                time.sleep(0.05)
        s.stop()

    def test_damaged_configuration_file_is_reported_once_and_defaults_apply(self):
        s = self.make_server(config=None)
        s.write_file("Bramblex.tni", "[$SYS]\nServerPort = nonsense\n")
        s.start(wait_for="HTTP listening on all interfaces, port 80")
        self.assertEqual(s.screen_text().count("Configuration file Bramblex.tni is not valid"), 1)


class Ports(ServerTestCase):
    def test_server_port_is_listened_on(self):
        s = self.make_server(config={"$SYS": {}}).start()
        with s.connect():
            s.wait_for("New client [127.0.0.1]")

    def test_port_pair_is_read_instead_of_server_port(self):
        other = free_port()
        s = self.make_server(config={})
        s.write_config({"$SYS": {"ServerPort": other, "ServerPort2": (s.port, free_port())}})
        s.start()
        self.assertIn("port %d" % s.port, s.screen_text())
        with s.connect():
            s.wait_for("New client")

    def test_disabled_http_ends_at_once(self):
        s = self.make_server(config={"$SYS": {"Enable": ("byte", 0)}})
        s.start(wait_for="Bramblex closing down")
        self.assertEqual(wait_exit(s, 10), 1)  # no server started
        self.assertIn("HTTP disabled.", s.screen_text())
        self.assertNotIn(" started.", s.screen_text())

    def test_second_server_alone_serves_https(self):
        second = free_port()
        s = self.make_server(config={})
        ca = TestCA(s.path("ca"))
        ca.issue("site", ["127.0.0.1"], s.path("certs"))
        s.write_config({"$SYS": {"Enable": ("byte", 2), "ServerPort2": (s.port, second),
                                 "TLSCertificate": "certs/site.pem", "TLSKey": "certs/site.key"}})
        s.write_file("HTMLRoot/index.html", "secure")
        s.start()
        self.assertIn("HTTP disabled.", s.screen_text())
        with tls_connect(second, ca, server_name="127.0.0.1") as c:
            c.sendall(b"GET / HTTP/1.0\r\n\r\n")
            self.assertRegex(read_all(c), rb"^HTTP/1\.1 \d{3} ")
        s.wait_for("New client [127.0.0.1]")
        s.wait_for("Session terminated")

    def test_port_above_65535_is_reported_and_not_started(self):
        s = self.make_server(config={"$SYS": {"ServerPort": 70000}})
        s.start(wait_for="Bramblex closing down")
        self.assertIn("Port 70000 is not a valid port.", s.screen_text())
        self.assertEqual(wait_exit(s, 10), 1)

    def test_port_in_use_cannot_be_bound(self):
        holder = socket.socket()
        holder.bind(("0.0.0.0", 0))
        holder.listen(1)
        try:
            s = self.make_server(config={"$SYS": {"ServerPort": holder.getsockname()[1]}})
            s.start(wait_for="Bramblex closing down")
            text = s.screen_text()
            self.assertRegex(text, r"Socket error \d+")
            self.assertIn("Cannot bind to server port.", text)
            self.assertEqual(wait_exit(s, 10), 1)
        finally:
            holder.close()


class Stopping(ServerTestCase):
    def test_bramblexctl_shutdown_waits_for_finished(self):
        s = self.make_server(config={"$SYS": {}}).start()
        r = s.ctl("shutdown", "--wait", "10")
        self.assertEqual(r.returncode, 0)
        s.wait_for("Bramblex closing down")
        self.assertEqual(wait_exit(s, 5), 0)
        # The names die with the server.
        self.assertFalse(os.path.exists("/dev/shm/sem.BRAMBLEX.SHUTDOWN." + s.instance))
        self.assertFalse(os.path.exists("/dev/shm/sem.BRAMBLEX.FINISHED." + s.instance))

    def test_signals_stop_the_server(self):
        for sig in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(sig=sig):
                s = self.make_server(config={"$SYS": {}}).start()
                s.signal(sig)
                s.wait_for("Bramblex closing down")
                self.assertEqual(wait_exit(s, 10), 0)

    def test_second_interrupt_ends_the_wait_for_sessions(self):
        s = self.make_server(config={"$SYS": {"Timeout": 60}}).start()
        with s.connect() as c:
            # A request in progress (its header lines still to come): idle connections are closed at once.
            c.sendall(b"GET / HTTP/1.0\r\n")
            s.wait_for("< GET / HTTP/1.0")
            s.signal(signal.SIGINT)
            s.wait_for("Waiting for existing clients to finish")
            time.sleep(0.3)
            self.assertNotIn("closing down", s.screen_text())
            start = time.time()
            s.signal(signal.SIGINT)
            s.wait_for("Bramblex closing down", timeout=5)
            self.assertLess(time.time() - start, 1.6)
            self.assertEqual(wait_exit(s, 10), 0)

    def test_shutdown_waits_for_a_running_session_to_end(self):
        s = self.make_server(config={"$SYS": {"Timeout": 60}}).start()
        c = s.connect()
        c.sendall(b"GET / HTTP/1.0\r\n")  # a request in progress: its header lines are still to come
        s.wait_for("< GET / HTTP/1.0")
        s.signal(signal.SIGTERM)
        s.wait_for("Waiting for existing clients to finish")
        time.sleep(1.2)
        self.assertIsNone(s.proc.poll())
        c.close()
        s.wait_for("Bramblex closing down", timeout=5)
        self.assertEqual(wait_exit(s, 10), 0)


if __name__ == "__main__":
    unittest.main()
