"""A strict HTTP/1.1 parser (h11) reads every kind of response the server
sends, one after another on kept-alive connections, and finds no framing
error: documents, HEAD, 304, the built-in and a custom 404, 400, 501,
programs' chunked output (also with their own Status, Location and LF-only
lines), and POST; all of it again over TLS on the secure server."""
import os
import socket
import sys
import unittest

try:
    import h11
except ImportError:  # Debian's python3-h11 under another interpreter
    sys.path.append("/usr/lib/python3/dist-packages")
    import h11

from harness import ServerTestCase, free_port
from tls_support import TestCA, tls_connect

PROBE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "cgi", "probe.py")


class StrictFramingTest(ServerTestCase):
    secure = False  # the subclass below asks over TLS

    def setUp(self):
        super().setUp()
        port = free_port()
        sys_items = {"ServerPort": port, "Domains": ["plain", "custom"], "TransLevel": 2}
        if self.secure:
            self.secure_port = free_port()
            sys_items.update({"ServerPort2": (port, self.secure_port), "Enable": ("byte", 3),
                              "TLSCertificate": "certs/site.pem", "TLSKey": "certs/site.key"})
        s = self.server = self.make_server(port=port, config={
            "$SYS": sys_items,
            "plain": {"HTMLRoot": "plain", "names": ["other"]},
            "custom": {"HTMLRoot": "htdocs", "CGIDir": "cgi-bin", "names": ["custom"]}})
        s.write_file("plain/a.html", "plain page")
        s.write_file("htdocs/a.html", "<p>a</p>")
        s.write_file("htdocs/404.html", "<h1>custom 404</h1>")
        s.write_file("htdocs/page.shtml", "<!--#include virtual=\"/a.html\" -->!\n")
        with open(PROBE, "rb") as f:
            s.write_file("htdocs/cgi-bin/probe.py", f.read(), mode=0o755)
        s.write_file("htdocs/cgi-bin/lf.sh", "#!/bin/sh\nprintf 'Content-Type: text/plain\\n\\nlf\\n'\n", mode=0o755)
        s.write_file("htdocs/cgi-bin/status.sh", "#!/bin/sh\nprintf 'Status: 403 No\\n\\nno\\n'\n", mode=0o755)
        s.write_file("htdocs/cgi-bin/moved.sh", "#!/bin/sh\nprintf 'Location: /a.html\\n\\n'\n", mode=0o755)
        s.write_file("htdocs/cgi-bin/framing.sh",
                     "#!/bin/sh\nprintf 'Content-Length: 99\\r\\nTransfer-Encoding: chunked\\r\\n\\r\\nxyz'\n",
                     mode=0o755)
        if self.secure:
            self.ca = TestCA(s.path("ca"))
            self.ca.issue("site", ["custom", "other", "nowhere"], s.path("certs"))
        s.start()
        self.sock = None
        self.conn = None

    def open_connection(self):
        if self.secure:
            return tls_connect(self.secure_port, self.ca, "custom")
        return socket.create_connection(("127.0.0.1", self.server.port), timeout=10)

    def tearDown(self):
        if self.sock:
            self.sock.close()
        super().tearDown()

    def exchange(self, method, target, host="custom", headers=(), body=b"", raw=None):
        """One request through h11 (or raw bytes in its place); (status, reason, headers, body)."""
        if self.conn is None or self.conn.our_state is h11.MUST_CLOSE or self.conn.their_state is h11.MUST_CLOSE:
            if self.sock:
                self.sock.close()
            self.sock = self.open_connection()
            self.conn = h11.Connection(h11.CLIENT)
        elif self.conn.our_state is h11.DONE:
            self.conn.start_next_cycle()
        all_headers = [("Host", host)] + list(headers)
        if body:
            all_headers.append(("Content-Length", str(len(body))))
        data = self.conn.send(h11.Request(method=method, target=target, headers=all_headers))
        if body:
            data += self.conn.send(h11.Data(data=body))
        data += self.conn.send(h11.EndOfMessage())
        self.sock.sendall(raw if raw is not None else data)
        response, content = None, b""
        while True:
            event = self.conn.next_event()
            if event is h11.NEED_DATA:
                self.conn.receive_data(self.sock.recv(65536))
            elif isinstance(event, h11.Response):
                response = event
            elif isinstance(event, h11.Data):
                content += event.data
            elif isinstance(event, (h11.EndOfMessage, h11.ConnectionClosed)):
                break
        headers = {k.decode().lower(): v.decode() for k, v in response.headers}
        return response.status_code, response.reason.decode(), headers, content

    def test_every_kind_of_response_is_well_framed(self):
        last_modified = self.exchange("GET", "/a.html")[2]["last-modified"]
        cases = [
            ("document", ("GET", "/a.html"), (200, b"<p>a</p>")),
            ("HEAD of a document", ("HEAD", "/a.html"), (200, b"")),
            ("304", ("GET", "/a.html", "custom", [("If-Modified-Since", last_modified)]), (304, b"")),
            ("expanded page", ("GET", "/page.shtml"), (200, b"<p>a</p>\r\n!\r\n")),
            ("custom 404", ("GET", "/missing"), (404, b"<h1>custom 404</h1>")),
            ("HEAD of a custom 404", ("HEAD", "/missing"), (404, b"")),
            ("built-in 404", ("GET", "/missing", "other"), (404, b"404 Not Found\r\n")),
            ("400 unknown host", ("GET", "/a.html", "nowhere"), None),
            ("400 malformed line", ("GET", "/", "custom", (), b"", b"GET /\r\n"), (400, b"")),
            ("501", ("DELETE", "/a.html"), (501, b"")),
            ("501 for POST to a document", ("POST", "/a.html", "custom", (), b"body"), (501, b"")),
            ("chunked program output", ("GET", "/cgi-bin/probe.py?large&n=70000"), (200, None)),
            ("HEAD of a program", ("HEAD", "/cgi-bin/probe.py?hello"), (200, b"")),
            ("LF-only program header", ("GET", "/cgi-bin/lf.sh"), (200, b"lf\n")),
            ("program's status", ("GET", "/cgi-bin/status.sh"), (403, b"no\n")),
            ("program's redirect", ("GET", "/cgi-bin/moved.sh"), (302, b"")),
            ("program's own framing", ("GET", "/cgi-bin/framing.sh"), (200, b"xyz")),
            ("POST", ("POST", "/cgi-bin/probe.py?echo", "custom", (), b"posted body"), (200, b"posted body")),
            ("POST with its own status", ("POST", "/cgi-bin/status.sh", "custom", (), b"x"), (403, b"no\n")),
            ("POST of nothing back", ("POST", "/cgi-bin/probe.py?nothing", "custom", (), b"x"), (200, b"")),
            ("HTTP/1.0 program output", ("GET", "/cgi-bin/probe.py?hello", "custom", (), b"",
                                         b"GET /cgi-bin/probe.py?hello HTTP/1.0\r\nHost: custom\r\n\r\n"), (200, b"hello")),
        ]
        for name, request, expected in cases:
            with self.subTest(name):
                status, reason, headers, body = self.exchange(*request)
                if name == "400 unknown host":
                    self.assertEqual((status, reason, body), (400, "Invalid Host specification", b""))
                    continue
                self.assertEqual(status, expected[0])
                if expected[1] is not None:
                    self.assertEqual(body, expected[1])
                elif name == "chunked program output":
                    self.assertEqual(len(body), 70000)
                    self.assertEqual(headers.get("transfer-encoding"), "chunked")


class StrictFramingOverTLSTest(StrictFramingTest):
    secure = True


if __name__ == "__main__":
    unittest.main()
