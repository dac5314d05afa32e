"""Both servers over IPv6: the same answers on [::1] as on 127.0.0.1, the
client named "[::1]" in the logs and to CGI programs, the per-address limit
for IPv6 clients, IPv4Only, and a kernel without IPv6."""
import os
import re
import shutil
import socket
import time
import unittest

from cgi_support import PROBE, dechunk, split_response
from harness import BUILD_DIR, ServerTestCase, free_port, ipv6_loopback_missing
from http_client import read_response

NO_IPV6 = os.path.abspath(os.path.join(BUILD_DIR, "tests", "no_ipv6.so"))
NO_IPV6_LOOPBACK = ipv6_loopback_missing()
STAMP = rb"\[\d\d/\w{3}/\d{4}:\d\d:\d\d:\d\d [+-]\d{4}\] "
REQUEST = b"GET /a.html HTTP/1.1\r\nHost: main\r\nConnection: close\r\n\r\n"


def site_config(extra_sys=None):
    sys_items = {"Domains": ["main"], "Timeout": 10, "TransLevel": 2}
    sys_items.update(extra_sys or {})
    return {"$SYS": sys_items, "main": {"HTMLRoot": "htdocs", "CGIDir": "cgi-bin", "names": ["*"]}}


def without_date(response):
    # The only line that may differ between two answers a second apart.
    return re.sub(rb"\r\nDate: [^\r]*", b"", response)


@unittest.skipIf(NO_IPV6_LOOPBACK, NO_IPV6_LOOPBACK or "")
class IPv6Test(ServerTestCase):
    def start_site(self, extra_sys=None, **kw):
        s = self.make_server(config=site_config(extra_sys), **kw)
        s.write_file("htdocs/a.html", "<p>hello</p>")
        os.makedirs(s.path("htdocs", "cgi-bin"))
        shutil.copy(PROBE, s.path("htdocs", "cgi-bin", "probe.py"))
        os.chmod(s.path("htdocs", "cgi-bin", "probe.py"), 0o755)
        s.start()
        return s

    def read_lines(self, path, count):
        deadline = time.time() + 5
        lines = []
        while time.time() < deadline and len(lines) < count:
            try:
                with open(path, "rb") as f:
                    lines = f.read().split(b"\r\n")[:-1]
            except FileNotFoundError:
                pass
            time.sleep(0.05)
        return lines

    def test_same_answer_over_both_families_and_the_client_in_the_logs(self):
        s = self.start_site({"EnableCommonLog": True, "CommonLogName": "access.log"})
        over4 = s.raw(REQUEST)
        over6 = s.raw(REQUEST, host="::1")
        self.assertTrue(over6.startswith(b"HTTP/1.1 200 "), over6[:80])
        self.assertEqual(without_date(over6), without_date(over4))
        s.wait_for("New client [127.0.0.1]")
        s.wait_for("New client [::1]")
        lines = self.read_lines(s.path("access.log"), 2)
        self.assertEqual(len(lines), 2, lines)
        self.assertRegex(lines[0], rb"^\[127\.0\.0\.1\] - - " + STAMP + rb'"GET /a\.html HTTP/1\.1" 200 12$')
        self.assertRegex(lines[1], rb"^\[::1\] - - " + STAMP + rb'"GET /a\.html HTTP/1\.1" 200 12$')
        # The start-up lines are those of an IPv4-only server.
        self.assertIn("HTTP listening on all interfaces, port %d" % s.port, s.screen_text())
        self.assertNotIn("IPv6", s.screen_text())

    def test_cgi_program_sees_the_bracketed_address(self):
        s = self.start_site()
        request = b"GET /cgi-bin/probe.py?env HTTP/1.1\r\nHost: main\r\nConnection: close\r\n\r\n"
        for host, expected in (("127.0.0.1", b"\nREMOTE_HOST=[127.0.0.1]\n"), ("::1", b"\nREMOTE_HOST=[::1]\n")):
            with self.subTest(host=host):
                _, rest = split_response(s.raw(request, timeout=20, host=host))
                env, _ = dechunk(rest)
                self.assertIn(expected, b"\n" + env)

    def test_name_lookup_of_an_ipv6_client(self):
        try:
            name = socket.getnameinfo(("::1", 0), socket.NI_NAMEREQD)[0]
        except OSError:
            name = "[::1]"  # no name here: the address stands for it
        s = self.start_site({"ResolveIP": True})
        self.assertTrue(s.raw(REQUEST, host="::1").startswith(b"HTTP/1.1 200 "))
        s.wait_for("New client " + name)

    def open_served(self, s, host, count):
        socks = []
        for _ in range(count):
            c = s.connect(5, host)
            c.sendall(b"GET /a.html HTTP/1.1\r\nHost: main\r\n\r\n")
            status, _, body, _ = read_response(c)
            self.assertEqual(body, b"<p>hello</p>")
            socks.append(c)
        return socks

    def refused(self, s, host):
        with s.connect(5, host) as c:
            c.sendall(b"GET /a.html HTTP/1.1\r\nHost: main\r\n\r\n")
            try:
                return c.recv(100) == b""
            except ConnectionResetError:
                return True

    def test_per_address_limit_holds_for_ipv6_clients(self):
        s = self.start_site({"MaxClients": 20, "MaxClientsPerHost": 2})
        socks = self.open_served(s, "::1", 2)
        self.assertTrue(self.refused(s, "::1"))
        s.wait_for("Too many simultaneous clients")
        socks += self.open_served(s, "127.0.0.1", 2)  # an IPv4 client is another address
        for c in socks:
            c.close()

    def test_ipv4_only_refuses_ipv6_and_serves_ipv4(self):
        s = self.start_site({"IPv4Only": True})
        with self.assertRaises(ConnectionRefusedError):
            socket.create_connection(("::1", s.port), timeout=5).close()
        self.assertTrue(s.raw(REQUEST).startswith(b"HTTP/1.1 200 "))
        self.assertIn("HTTP listening on all interfaces, port %d" % s.port, s.screen_text())
        self.assertNotIn("IPv6", s.screen_text())


class NoIPv6KernelTest(ServerTestCase):
    def test_falls_back_to_ipv4_with_one_line(self):
        self.assertTrue(os.path.exists(NO_IPV6), NO_IPV6)
        env = {"LD_PRELOAD": NO_IPV6,
               "ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0"}
        s = self.make_server(config=site_config(), env=env)
        s.write_file("htdocs/a.html", "<p>hello</p>")
        s.start()
        text = s.screen_text()
        self.assertEqual(text.count("IPv6 is not available (Address family not supported by protocol), "
                                    "listening on IPv4 only"), 1, text)
        self.assertIn("HTTP listening on all interfaces, port %d" % s.port, text)
        self.assertTrue(s.raw(REQUEST).startswith(b"HTTP/1.1 200 "))


if __name__ == "__main__":
    unittest.main()
