"""The secure server on the real binary: HTTPS answers byte for byte as the
plain server gives them, certificates chosen by SNI, only TLS 1.2 and 1.3,
ALPN, resumption, what a client that speaks no TLS or stalls its handshake
gets, CGI's HTTPS variables, a certificate replaced and reloaded under load
without a failed request, and a start without a usable certificate."""
import hashlib
import os
import re
import shutil
import socket
import ssl
import subprocess
import tempfile
import threading
import time
import unittest

from harness import BRAMBLEX, ServerTestCase, free_port, ipv6_loopback_missing
from tls_support import TestCA, client_context, peer_common_name, read_all, tls_connect

PROBE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "cgi", "probe.py")
DATE = re.compile(rb"Date: [^\r]*\r\n")


class HTTPSTest(ServerTestCase):
    @classmethod
    def setUpClass(cls):
        cls.ca = TestCA()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.ca.dir, ignore_errors=True)

    def make_site(self, timeout=10, sys_items=None):
        port, secure = free_port(), free_port()
        items = {"ServerPort2": (port, secure), "Enable": ("byte", 3), "TLSCertificate": "certs/main.pem",
                 "TLSKey": "certs/main.key", "Domains": ["main", "other"], "TransLevel": 2, "Timeout": timeout,
                 "EnableCommonLog": True, "CommonLogName": "access.log"}
        items.update(sys_items or {})
        s = self.make_server(port=port, config={
            "$SYS": items,
            "main": {"HTMLRoot": "htdocs", "CGIDir": "cgi-bin", "names": ["main.test", "*"]},
            "other": {"HTMLRoot": "other", "names": ["other.test"], "TLSCertificate": "certs/other.pem",
                      "TLSKey": "certs/other.key"}})
        s.secure_port = secure
        self.ca.issue("main", ["main.test", "127.0.0.1", "::1"], s.path("certs"))
        self.ca.issue("other", ["other.test"], s.path("certs"), key_type="rsa")
        s.write_file("htdocs/a.html", "<p>main page</p>\n")
        s.write_file("htdocs/big.bin", os.urandom(3 * 1024 * 1024 + 17))
        s.write_file("other/a.html", "<p>other page</p>\n")
        with open(PROBE, "rb") as f:
            s.write_file("htdocs/cgi-bin/probe.py", f.read(), mode=0o755)
        return s

    def secure_exchange(self, s, request, server_name="main.test", host="127.0.0.1"):
        with tls_connect(s.secure_port, self.ca, server_name, host) as c:
            c.sendall(request)
            return read_all(c)

    def test_answers_are_the_plain_servers_bytes(self):
        s = self.make_site().start()
        s.wait_for("HTTPS listening on all interfaces, port %d" % s.secure_port)
        for request in (b"GET /a.html HTTP/1.1\r\nHost: main.test\r\nConnection: close\r\n\r\n",
                        b"HEAD /a.html HTTP/1.1\r\nHost: main.test\r\nConnection: close\r\n\r\n",
                        b"GET /missing HTTP/1.1\r\nHost: main.test\r\nConnection: close\r\n\r\n",
                        b"GET /a.html HTTP/1.0\r\n\r\n",
                        b"BREW /a.html HTTP/1.1\r\nHost: main.test\r\nConnection: close\r\n\r\n"):
            plain = s.raw(request)
            secure = self.secure_exchange(s, request)
            self.assertTrue(plain.startswith(b"HTTP/1.1 "), plain)
            self.assertEqual(DATE.sub(b"", secure), DATE.sub(b"", plain), request)
        s.wait_for("New client [127.0.0.1]", count=10)
        # curl, trusting the test CA, with the name the certificate carries.
        got = subprocess.run(["curl", "-sS", "--cacert", self.ca.cert, "--resolve",
                              "main.test:%d:127.0.0.1" % s.secure_port, "https://main.test:%d/a.html" % s.secure_port],
                             capture_output=True, timeout=30)
        self.assertEqual((got.returncode, got.stdout), (0, b"<p>main page</p>\n"), got.stderr)

    def test_pipelined_requests_and_a_large_file_over_one_connection(self):
        s = self.make_site().start()
        with open(s.path("htdocs/big.bin"), "rb") as f:
            digest = hashlib.sha256(f.read()).hexdigest()
        with tls_connect(s.secure_port, self.ca) as c:
            c.sendall(b"GET /a.html HTTP/1.1\r\nHost: main.test\r\n\r\n" * 20 +
                      b"GET /big.bin HTTP/1.1\r\nHost: main.test\r\nConnection: close\r\n\r\n")
            got = read_all(c)
        self.assertEqual(got.count(b"<p>main page</p>"), 20)
        body = got.rsplit(b"\r\n\r\n", 1)[1]
        self.assertEqual(hashlib.sha256(body).hexdigest(), digest)

    def test_a_slow_reader_of_a_large_file_gets_it_whole(self):
        s = self.make_site().start()
        with open(s.path("htdocs/big.bin"), "rb") as f:
            want = f.read()
        with tls_connect(s.secure_port, self.ca) as c:
            c.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 65536)
            c.sendall(b"GET /big.bin HTTP/1.1\r\nHost: main.test\r\nConnection: close\r\n\r\n")
            time.sleep(1)  # the server meets a full socket and must wait for it
            got = read_all(c)
        self.assertEqual(got.split(b"\r\n\r\n", 1)[1], want)

    def test_sni_chooses_each_domains_certificate(self):
        s = self.make_site().start()
        for name, common in (("main.test", "main.test"), ("other.test", "other.test"), ("unknown.test", "main.test")):
            context = client_context(self.ca)
            context.check_hostname = False
            with tls_connect(s.secure_port, self.ca, name, context=context) as c:
                self.assertEqual(peer_common_name(c), common, name)
        # Without SNI (an address): the server's own pair.
        context = ssl.create_default_context(cafile=self.ca.cert)
        with socket.create_connection(("127.0.0.1", s.secure_port), timeout=10) as raw:
            with context.wrap_socket(raw, server_hostname="127.0.0.1") as c:
                self.assertEqual(peer_common_name(c), "main.test")
        got = self.secure_exchange(s, b"GET /a.html HTTP/1.1\r\nHost: other.test\r\nConnection: close\r\n\r\n",
                                   "other.test")
        self.assertIn(b"<p>other page</p>", got)

    def test_only_tls_1_2_and_1_3_and_alpn_http_1_1(self):
        s = self.make_site().start()
        for version in (ssl.TLSVersion.TLSv1_2, ssl.TLSVersion.TLSv1_3):
            context = client_context(self.ca, minimum=version, maximum=version)
            context.set_alpn_protocols(["h2", "http/1.1"])
            with tls_connect(s.secure_port, self.ca, context=context) as c:
                self.assertEqual(c.version(), {ssl.TLSVersion.TLSv1_2: "TLSv1.2", ssl.TLSVersion.TLSv1_3: "TLSv1.3"}[version])
                self.assertEqual(c.selected_alpn_protocol(), "http/1.1")
        old = subprocess.run(["openssl", "s_client", "-connect", "127.0.0.1:%d" % s.secure_port, "-tls1_1"],
                             input=b"", capture_output=True, timeout=30)
        self.assertNotEqual(old.returncode, 0)
        self.assertNotIn(b"Cipher is ECDHE", old.stdout)

    def test_a_second_connection_resumes_the_session(self):
        s = self.make_site().start()
        context = client_context(self.ca)
        with tls_connect(s.secure_port, self.ca, context=context) as c:
            c.sendall(b"GET /a.html HTTP/1.1\r\nHost: main.test\r\nConnection: close\r\n\r\n")
            read_all(c)
            session = c.session
        raw = socket.create_connection(("127.0.0.1", s.secure_port), timeout=10)
        with context.wrap_socket(raw, server_hostname="main.test", session=session) as c:
            c.sendall(b"GET /a.html HTTP/1.1\r\nHost: main.test\r\nConnection: close\r\n\r\n")
            self.assertIn(b"main page", read_all(c))
            self.assertTrue(c.session_reused)

    def test_a_client_that_speaks_no_tls_is_let_go_and_logged(self):
        s = self.make_site().start()
        with socket.create_connection(("127.0.0.1", s.secure_port), timeout=10) as c:
            c.sendall(b"GET /a.html HTTP/1.1\r\nHost: main.test\r\n\r\n")
            got = read_all(c)
        self.assertNotIn(b"HTTP/1.1", got)
        s.wait_for("TLS: plain HTTP sent to it")
        s.wait_for("Session terminated")
        # Bytes that are not text at all, then the client vanishing mid-handshake.
        with socket.create_connection(("127.0.0.1", s.secure_port), timeout=10) as c:
            c.sendall(bytes(range(256)))
            read_all(c)
        with socket.create_connection(("127.0.0.1", s.secure_port), timeout=10) as c:
            c.sendall(b"\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03")
        s.wait_for("Session terminated", count=3)
        self.assertIn(b"main page", self.secure_exchange(
            s, b"GET /a.html HTTP/1.1\r\nHost: main.test\r\nConnection: close\r\n\r\n"))

    def test_a_stalled_handshake_ends_at_the_timeout(self):
        s = self.make_site(timeout=2).start()
        with socket.create_connection(("127.0.0.1", s.secure_port), timeout=15) as c:
            c.sendall(b"\x16\x03\x01")  # the start of a ClientHello, then nothing
            began = time.time()
            self.assertEqual(read_all(c), b"")
            self.assertLess(time.time() - began, 6)
        s.wait_for("Timed out")

    def test_a_handshake_right_after_the_connect_leaves_the_whole_timeout(self):
        # The client speaks first, so the kernel hands the connection over
        # with its hello: nothing of its time went by unseen.
        s = self.make_site(timeout=4).start()
        with tls_connect(s.secure_port, self.ca) as c:
            time.sleep(3.3)
            c.sendall(b"GET /a.html HTTP/1.1\r\nHost: main.test\r\nConnection: close\r\n\r\n")
            self.assertIn(b"main page", read_all(c))

    def test_programs_learn_the_request_came_over_https(self):
        s = self.make_site().start()
        secure = self.secure_exchange(s, b"GET /cgi-bin/probe.py?env HTTP/1.1\r\nHost: main.test\r\nConnection: close\r\n\r\n")
        self.assertIn(b"HTTPS=on\n", secure)
        self.assertIn(b"SERVER_PORT=%d\n" % s.secure_port, secure)
        plain = s.raw(b"GET /cgi-bin/probe.py?env HTTP/1.1\r\nHost: main.test\r\nConnection: close\r\n\r\n")
        self.assertIn(b"REMOTE_HOST=[127.0.0.1]", plain)
        self.assertNotIn(b"HTTPS=", plain)
        self.assertNotIn(b"SERVER_PORT=", plain)

    @unittest.skipIf(ipv6_loopback_missing(), "no IPv6 loopback")
    def test_over_ipv6(self):
        s = self.make_site().start()
        got = self.secure_exchange(s, b"GET /a.html HTTP/1.1\r\nHost: main.test\r\nConnection: close\r\n\r\n",
                                   host="::1")
        self.assertIn(b"main page", got)
        s.wait_for("New client [::1]")

    def test_a_certificate_replaced_and_reloaded_under_load(self):
        s = self.make_site().start()
        errors, served, serials = [], [0], set()
        stop = threading.Event()

        def load():
            while not stop.is_set():
                try:
                    with tls_connect(s.secure_port, self.ca) as c:
                        serials.add(c.getpeercert()["serialNumber"])
                        c.sendall(b"GET /a.html HTTP/1.1\r\nHost: main.test\r\nConnection: close\r\n\r\n")
                        if b"main page" not in read_all(c):
                            errors.append("no page")
                        served[0] += 1
                except Exception as e:  # every failure counts
                    errors.append(repr(e))

        workers = [threading.Thread(target=load) for _ in range(4)]
        for w in workers:
            w.start()
        try:
            time.sleep(1)
            fresh = s.path("fresh")
            chain, key = self.ca.issue("main", ["main.test", "127.0.0.1"], fresh)
            # As certbot renews: each file replaced whole.
            os.replace(key, s.path("certs/main.key"))
            os.replace(chain, s.path("certs/main.pem"))
            s.reload_in_force()
            time.sleep(1)
        finally:
            stop.set()
            for w in workers:
                w.join(30)
        self.assertEqual(errors, [])
        self.assertGreater(served[0], 20)
        self.assertEqual(len(serials), 2)
        with tls_connect(s.secure_port, self.ca) as c:
            with open(s.path("certs/main.pem"), "rb") as f:
                newest = ssl.PEM_cert_to_DER_cert(f.read().decode().split("-----END CERTIFICATE-----")[0] +
                                                  "-----END CERTIFICATE-----\n")
            self.assertEqual(c.getpeercert(binary_form=True), newest)

    def test_a_damaged_certificate_on_reload_keeps_the_running_one(self):
        s = self.make_site().start()
        with open(s.path("certs/main.pem"), "r+b") as f:
            f.truncate(100)
        s.reload_in_force()
        s.wait_for("stays in use")
        self.assertIn(b"main page", self.secure_exchange(
            s, b"GET /a.html HTTP/1.1\r\nHost: main.test\r\nConnection: close\r\n\r\n"))

    def test_no_usable_certificate_ends_the_start_with_status_1(self):
        for case in ("missing", "mismatch"):
            s = self.make_site()
            if case == "missing":
                os.unlink(s.path("certs/main.pem"))
                os.unlink(s.path("certs/other.pem"))
            else:
                os.rename(s.path("certs/main.key"), s.path("certs/swap.key"))
                os.rename(s.path("certs/other.key"), s.path("certs/main.key"))
                os.rename(s.path("certs/swap.key"), s.path("certs/other.key"))
            s.start(wait_for=None)
            s.proc.wait(15)
            self.assertEqual(s.proc.returncode, 1, case)
            self.assertIn("No usable certificate for the HTTPS server", s.screen_text() + s.stderr_text(), case)

    def test_openssl_is_mapped_only_while_the_secure_server_is_enabled(self):
        def mapped(s):
            with open("/proc/%d/maps" % s.proc.pid) as f:
                maps = f.read()
            return "libssl" in maps or "libcrypto" in maps

        plain = self.make_site(sys_items={"Enable": ("byte", 1)}).start()
        self.assertFalse(mapped(plain))
        secure = self.make_site().start()
        self.assertTrue(mapped(secure))

    def test_without_its_module_the_secure_server_does_not_start(self):
        # The program alone, in a folder without its module.
        folder = tempfile.mkdtemp(prefix="bramblex-alone-")
        self.addCleanup(shutil.rmtree, folder, True)
        shutil.copy(BRAMBLEX, folder)
        alone = os.path.join(folder, "bramblex")
        s = self.make_site()
        s.prefix = ["sh", "-c", 'shift; exec "$0" "$@"', alone]
        s.start(wait_for=None)
        s.proc.wait(15)
        self.assertEqual(s.proc.returncode, 1)
        output = s.screen_text() + s.stderr_text()
        self.assertIn("TLS: the TLS module could not be loaded: no bramblex-tls.so beside the program", output)
        # Without the secure server the same program serves.
        s = self.make_site(sys_items={"Enable": ("byte", 1)})
        s.prefix = ["sh", "-c", 'shift; exec "$0" "$@"', alone]
        s.start()
        self.assertIn(b"main page", s.raw(b"GET /a.html HTTP/1.0\r\nHost: main.test\r\n\r\n"))


if __name__ == "__main__":
    unittest.main()
