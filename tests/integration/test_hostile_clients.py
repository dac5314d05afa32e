"""A client that attacks: every spelling of a program's path, bodies that
hide a second request, programs with sloppy headers, HTTP/1.0 clients,
bytes that would forge log lines, the server's own files under the root,
floods of 404s, bursts of connections, long request lines, and pages that
include themselves. Each case runs against the real binary."""
import os
import re
import selectors
import socket
import subprocess
import time
import unittest

from cgi_support import dechunk, split_response, wait_until
from harness import BRAMBLEXCTL, ServerTestCase, Server
from http_client import read_response

SOURCE_MARK = b"SOURCE-OF-THE-PROGRAM"
ENV_SCRIPT = "#!/bin/sh\n# %s\nprintf 'Content-Type: text/plain\\r\\n\\r\\nran\\n'\n" % SOURCE_MARK.decode()
PROBE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "cgi", "probe.py")


def probe_text():
    with open(PROBE, "rb") as f:
        return f.read()


def site_server(extra_sys=None, timeout=10, **kw):
    sys_items = {"Domains": ["main"], "Timeout": timeout, "TransLevel": 2}
    sys_items.update(extra_sys or {})
    return Server(config={"$SYS": sys_items, "main": {"HTMLRoot": "htdocs", "CGIDir": "cgi-bin", "names": ["*"]}},
                  **kw)


def read_until_closed(sock, limit=10):
    """Everything the server sends until it closes (or the time limit passes)."""
    sock.settimeout(limit)
    data = b""
    try:
        while True:
            chunk = sock.recv(65536)
            if not chunk:
                return data, True
            data += chunk
    except socket.timeout:
        return data, False


def exchange_raw(port, data, limit=10):
    with socket.create_connection(("127.0.0.1", port), timeout=limit) as c:
        c.sendall(data)
        return read_until_closed(c, limit)


class SharedSite(unittest.TestCase):
    """One server with a document tree, programs and logs for a whole class."""
    extra_sys = {}

    @classmethod
    def setUpClass(cls):
        s = cls.server = site_server(cls.extra_sys)
        s.write_file("htdocs/index.html", "<p>index</p>")
        s.write_file("htdocs/style.css", "body { color: red; }")
        s.write_file("htdocs/secret.html", "SMUGGLED-ANSWER")
        s.write_file("htdocs/cgi-bin/env.sh", ENV_SCRIPT, mode=0o755)
        s.write_file("htdocs/cgi-bin/probe.py", probe_text(), mode=0o755)
        s.write_file("htdocs/cgi-bin/lf.sh", "#!/bin/sh\nprintf 'Content-Type: text/plain\\n\\nlf body\\n'\n", mode=0o755)
        s.write_file("htdocs/cgi-bin/status.sh",
                     "#!/bin/sh\nprintf 'Status: 404 Gone Away\\nContent-Type: text/plain\\n\\nnot here\\n'\n", mode=0o755)
        s.write_file("htdocs/cgi-bin/moved.sh", "#!/bin/sh\nprintf 'Location: /index.html\\n\\n'\n", mode=0o755)
        s.write_file("htdocs/cgi-bin/framing.sh",
                     "#!/bin/sh\nprintf 'Content-Type: text/plain\\r\\nContent-Length: 999\\r\\n"
                     "Transfer-Encoding: gzip\\r\\nConnection: close\\r\\nX-Kept: yes\\r\\n\\r\\nabc'\n", mode=0o755)
        s.write_file("htdocs/include-program.shtml", "<!--#include virtual=\"/cgi-bin/env.sh\" -->end\n")
        s.start()
        cls.port = s.port

    @classmethod
    def tearDownClass(cls):
        try:
            cls.server.stop()
            cls.server.check_clean_log()
        finally:
            cls.server.cleanup()

    def request(self, data, limit=10):
        return exchange_raw(self.port, data if isinstance(data, bytes) else data.encode(), limit)

    def get(self, path, extra=""):
        data, _ = self.request("GET %s HTTP/1.1\r\nHost: x\r\nConnection: close\r\n%s\r\n" % (path, extra))
        return data


class SourceDisclosureTest(SharedSite):
    def test_no_spelling_returns_a_programs_text(self):
        spellings = ["//cgi-bin/env.sh", "/%2Fcgi-bin/env.sh", "/%2fcgi-bin/env.sh", "///cgi-bin//env.sh",
                     "/./cgi-bin/env.sh", "/cgi-bin/./env.sh", "/.//cgi-bin/env.sh", "/x/../cgi-bin/env.sh",
                     "/%2E%2E/cgi-bin/env.sh", "/%2e/cgi-bin/env.sh", "/\\cgi-bin\\env.sh", "/cgi-bin\\env.sh",
                     "/%5Ccgi-bin%5Cenv.sh", "/CGI-BIN/env.sh", "/Cgi-Bin/env.sh", "/cgi-bin/env.s%68",
                     "/cgi-bin/env.sh/", "/cgi-bin/env.sh?x=1", "/cgi-bin/env*", "/%63gi-bin/env.sh",
                     "http://x//cgi-bin/env.sh", "http://x/%2Fcgi-bin/env.sh", "/cgi-bin/", "//cgi-bin/"]
        for path in spellings:
            with self.subTest(path=path):
                data = self.get(path)
                self.assertNotIn(SOURCE_MARK, data)
                status = data.split(b"\r\n", 1)[0]
                self.assertTrue(status.startswith((b"HTTP/1.1 200", b"HTTP/1.1 400", b"HTTP/1.1 404")), data[:200])
                if status.startswith(b"HTTP/1.1 200"):
                    self.assertIn(b"ran", data)  # it ran the program

    def test_an_include_never_inserts_a_programs_text(self):
        data = self.get("/include-program.shtml")
        self.assertNotIn(SOURCE_MARK, data)
        self.assertTrue(data.endswith(b"end\r\n"), data)


class RequestSmugglingTest(SharedSite):
    INNER = b"GET /secret.html HTTP/1.1\r\nHost: x\r\n\r\n"
    LAST = b"GET /index.html HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"

    def statuses(self, data):
        return re.findall(rb"HTTP/1\.1 \d\d\d [^\r]*", data)

    def test_an_unread_body_is_never_a_request(self):
        cases = [("POST to a document (501)", b"POST /index.html HTTP/1.1\r\nHost: x\r\nContent-Length: %d\r\n\r\n"),
                 ("GET with a body", b"GET /index.html HTTP/1.1\r\nHost: x\r\nContent-Length: %d\r\n\r\n"),
                 ("POST to a missing file", b"POST /none.html HTTP/1.1\r\nHost: x\r\nContent-Length: %d\r\n\r\n"),
                 ("no host line", b"GET /index.html HTTP/1.1\r\nContent-Length: %d\r\n\r\n")]
        for name, head in cases:
            with self.subTest(name):
                data, closed = self.request(head % len(self.INNER) + self.INNER + self.LAST)
                self.assertTrue(closed)
                self.assertNotIn(b"SMUGGLED-ANSWER", data)
                self.assertEqual(len(self.statuses(data)), 2, data)
                self.assertTrue(data.endswith(b"<p>index</p>"), data)

    def test_unclear_body_framing_is_refused_and_closed(self):
        cases = [("chunked", b"Transfer-Encoding: chunked\r\n", b"501"),
                 ("chunked and length", b"Transfer-Encoding: chunked\r\nContent-Length: 5\r\n", b"400"),
                 ("identity and length", b"Transfer-Encoding: identity\r\nContent-Length: 5\r\n", b"400"),
                 ("two lengths", b"Content-Length: 5\r\nContent-Length: 6\r\n", b"400"),
                 ("space before colon", b"Content-Length : 5\r\n", b"400"),
                 ("space before colon, coding", b"Transfer-Encoding :chunked\r\n", b"400")]
        for name, headers, code in cases:
            with self.subTest(name):
                data, closed = self.request(b"POST /cgi-bin/probe.py?postlen HTTP/1.1\r\nHost: x\r\n" + headers +
                                            b"\r\n5\r\nhello\r\n0\r\n\r\n" + self.INNER)
                self.assertTrue(closed, data)
                self.assertEqual(self.statuses(data), [b"HTTP/1.1 " + code + (b" Bad Request" if code == b"400"
                                                                               else b" Not Implemented")], data)

    def test_framing_that_is_clear_still_works(self):
        data, closed = self.request(b"POST /cgi-bin/probe.py?postlen HTTP/1.1\r\nHost: x\r\n"
                                    b"Transfer-Encoding: identity\r\nConnection: close\r\n\r\n")
        self.assertIn(b"length=0", data)
        data, _ = self.request(b"POST /cgi-bin/probe.py?postlen HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n"
                               b"Content-Length: 5\r\nConnection: close\r\n\r\nhello")
        self.assertIn(b"length=5", data)

    def test_a_large_unread_body_closes_the_connection(self):
        with socket.create_connection(("127.0.0.1", self.port), timeout=10) as c:
            c.sendall(b"GET /index.html HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n" + self.INNER)
            data, closed = read_until_closed(c)
        self.assertTrue(closed)
        self.assertEqual(len(self.statuses(data)), 1)
        self.assertTrue(data.endswith(b"<p>index</p>"))


class ProgramOutputTest(SharedSite):
    def curl(self, *args):
        r = subprocess.run(["curl", "-sS", "--max-time", "10", "-D", "-"] + list(args), capture_output=True,
                           timeout=20)
        self.assertEqual(r.returncode, 0, r.stderr)
        return r.stdout

    def test_lf_only_header_lines_reach_curl(self):
        for method in ("GET", "POST"):
            with self.subTest(method):
                args = ["--data-binary", "x"] if method == "POST" else []
                out = self.curl(*args, "http://127.0.0.1:%d/cgi-bin/lf.sh" % self.port)
                head, body = out.split(b"\r\n\r\n", 1)
                self.assertIn(b"\r\nContent-Type: text/plain", head)
                self.assertEqual(body, b"lf body\n")

    def test_status_and_location_choose_the_status_line(self):
        for method in ("GET", "POST"):
            with self.subTest(method):
                out = self.curl("-X", method, "http://127.0.0.1:%d/cgi-bin/status.sh" % self.port)
                self.assertTrue(out.startswith(b"HTTP/1.1 404 Gone Away\r\n"), out)
                self.assertNotIn(b"Status:", out)
                self.assertTrue(out.endswith(b"\r\n\r\nnot here\n"), out)
                out = self.curl("-X", method, "http://127.0.0.1:%d/cgi-bin/moved.sh" % self.port)
                self.assertTrue(out.startswith(b"HTTP/1.1 302 Found\r\n"), out)
                self.assertIn(b"\r\nLocation: /index.html\r\n", out)

    def test_the_programs_own_framing_is_never_forwarded(self):
        lines, rest = split_response(self.get("/cgi-bin/framing.sh"))
        self.assertEqual([l for l in lines if l.split(":")[0] in ("Content-Length", "Connection", "Transfer-Encoding")],
                         ["Connection: close", "Transfer-Encoding: chunked"])
        self.assertIn("X-Kept: yes", lines)
        self.assertEqual(dechunk(rest)[0], b"abc")
        data, _ = self.request("POST /cgi-bin/framing.sh HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
        lines, rest = split_response(data)
        self.assertEqual([l for l in lines if l.split(":")[0] in ("Content-Length", "Transfer-Encoding")],
                         ["Content-Length: 3"])
        self.assertEqual(rest, b"abc")

    def test_query_string_arrives_as_sent(self):
        query = "env&v=a%26b%3Dc%2Bd%25&w=x+y&z=%2F..%2F"
        _, rest = split_response(self.get("/cgi-bin/probe.py?" + query))
        self.assertIn(b"\nQUERY_STRING=" + query.encode() + b"\n", dechunk(rest)[0])

    def test_http10_client_gets_the_output_unchunked_and_a_close(self):
        data, closed = self.request("GET /cgi-bin/probe.py?hello HTTP/1.0\r\nHost: x\r\n\r\n")
        self.assertTrue(closed)
        lines, body = split_response(data)
        self.assertIn("Connection: close", lines)
        self.assertNotIn("Transfer-Encoding: chunked", lines)
        self.assertEqual(body, b"hello")
        # Asked for keep-alive: a document keeps the connection, a program's output still ends it.
        with socket.create_connection(("127.0.0.1", self.port), timeout=10) as c:
            c.sendall(b"GET /index.html HTTP/1.0\r\nHost: x\r\nConnection: keep-alive\r\n\r\n")
            status, lines, body, rest = read_response(c)
            self.assertIn("Connection: keep-alive", lines)
            c.sendall(b"GET /cgi-bin/probe.py?hello HTTP/1.0\r\nHost: x\r\nConnection: keep-alive\r\n\r\n")
            data, closed = read_until_closed(c)
            self.assertTrue(closed)
            self.assertTrue((rest + data).endswith(b"\r\n\r\nhello"))
        data, closed = self.request("GET /index.html HTTP/1.0\r\nHost: x\r\n\r\n")
        self.assertTrue(closed)
        self.assertIn(b"\r\nConnection: close\r\n", data)

    def test_a_query_on_a_document_serves_the_document(self):
        data = self.get("/style.css?v=2")
        self.assertTrue(data.startswith(b"HTTP/1.1 200 Document follows"), data)
        self.assertTrue(data.endswith(b"body { color: red; }"))


class LongRequestLineTest(SharedSite):
    def test_a_cut_request_line_gets_one_400_and_the_connection_ends(self):
        data, closed = self.request(b"GET /" + b"a" * 3000 + b" HTTP/1.1\r\nHost: x\r\nAccept: */*\r\n"
                                    b"User-Agent: y\r\n\r\n", limit=8)
        self.assertTrue(closed)
        self.assertEqual(data, b"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n")

    def test_a_short_malformed_line_keeps_the_connection(self):
        data, closed = self.request(b"GET /\r\nGET /index.html HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
        self.assertTrue(closed)
        self.assertTrue(data.startswith(b"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\nHTTP/1.1 200"), data)


class ServerFilesTest(ServerTestCase):
    def test_the_servers_own_files_are_never_sent(self):
        s = self.make_server(config={
            "$SYS": {"Domains": ["main"], "TransLevel": 7, "TransLogName": "trans.log", "EnableCommonLog": True,
                     "CommonLogName": "logs/common.log"},
            "main": {"HTMLRoot": ".", "names": ["*"]}})
        s.write_file("page.html", "a page")
        s.write_file("0000000A.tmp", "another client's output")
        s.write_file("Bramblex.ini", "not really a database")
        s.write_file("Setup.tni", "[Setup]\n")
        os.makedirs(s.path("logs"))
        s.start()
        time.sleep(0.3)
        data, _ = exchange_raw(s.port, b"GET /page.html HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
        self.assertTrue(data.endswith(b"a page"))
        self.assertTrue(wait_until(lambda: os.path.exists(s.path("logs", "common.log"))))
        for path in ("/Bramblex.tni", "/Bramblex.ini", "/Setup.tni", "/trans.log", "/trans.$$$", "/logs/common.log",
                     "/0000000A.tmp", "/BramblexTransLog", "/Bramblex.t*", "/logs/common*", "//Bramblex.tni",
                     "/logs/../Bramblex.tni"):
            with self.subTest(path=path):
                data, _ = exchange_raw(s.port, ("GET %s HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"
                                                % path).encode())
                self.assertTrue(data.startswith(b"HTTP/1.1 404 Not Found"), data[:300])


class LogInjectionTest(ServerTestCase):
    def test_control_bytes_quotes_and_bad_utf8_are_escaped_in_every_log(self):
        s = self.make_server(config={
            "$SYS": {"Domains": ["main"], "TransLevel": 19, "TransLogName": "trans.log", "EnableCommonLog": True,
                     "CommonLogName": "common.log"},
            "main": {"HTMLRoot": "htdocs", "names": ["*"]}})
        s.write_file("htdocs/a.html", "a")
        s.start()
        exchange_raw(s.port, b'GET /a.html?\x1b[2J"q"\\\xff\xc3\xa9 HTTP/1.1\r\r\nHost: x\r\n'
                             b"X-Forge: one\x1b]0;t\x07\r\r\nConnection: close\r\n\r\n")
        self.assertTrue(wait_until(lambda: os.path.exists(s.path("common.log"))))
        s.stop()  # commits the disk log
        with open(s.path("common.log"), "rb") as f:
            common = f.read()
        # The header line's bare CR refuses the request; its bytes are still logged escaped.
        self.assertIn(b'"GET /a.html?\\x1B[2J\\"q\\"\\\\\\xFF\xc3\xa9 HTTP/1.1\\x0D" 400 0\r\n', common)
        self.assertEqual(common.count(b"\r"), 1, common)
        with open(s.path("trans.log"), "rb") as f:
            trans = f.read()
        self.assertIn(b'< GET /a.html?\\x1B[2J"q"\\\\xFF\xc3\xa9 HTTP/1.1\\x0D', trans)
        self.assertIn(b"< X-Forge: one\\x1B]0;t\\x07\\x0D", trans)
        for raw in (b"\x1b", b"\x07", b"\xff", b"\r"):
            self.assertNotIn(raw, trans.replace(b"\r\n", b"\n"))


class NotFoundFloodTest(ServerTestCase):
    def test_the_custom_404_lookup_reads_a_directory_once_per_change(self):
        s = self.make_server(config={"$SYS": {"Domains": ["main"], "TransLevel": 2},
                                     "main": {"HTMLRoot": "htdocs", "names": ["*"]}})
        s.write_file("htdocs/404b.html", "page b")
        for i in range(2000):
            s.write_file("htdocs/f%04d.html" % i, "")
        old = time.time() - 100
        os.utime(s.path("htdocs"), (old, old))
        s.start()

        def not_found_body():
            data, _ = exchange_raw(s.port, b"GET /missing HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
            return data.split(b"\r\n\r\n", 1)[1]

        self.assertEqual(not_found_body(), b"page b")
        # A new page that sorts first, with the directory's time put back:
        # a server that still reads the directory for every 404 finds it.
        stamp = os.stat(s.path("htdocs")).st_mtime_ns
        s.write_file("htdocs/404a.html", "page a")
        os.utime(s.path("htdocs"), ns=(stamp, stamp))
        for _ in range(3):
            self.assertEqual(not_found_body(), b"page b")
        os.utime(s.path("htdocs"), (old + 10, old + 10))
        self.assertEqual(not_found_body(), b"page a")


class SlowProgramTest(ServerTestCase):
    def test_data_that_keeps_flowing_is_not_cut_at_the_timeout(self):
        s = site_server(timeout=2)
        self.servers.append(s)
        s.write_file("htdocs/cgi-bin/probe.py", probe_text(), mode=0o755)
        s.start()
        start = time.time()
        data, closed = exchange_raw(s.port, b"GET /cgi-bin/probe.py?trickle&n=5&d=1 HTTP/1.1\r\nHost: x\r\n"
                                            b"Connection: close\r\n\r\n", limit=20)
        body, _ = dechunk(split_response(data)[1])
        self.assertEqual(body, b"".join(b"line %d\n" % i for i in range(5)))
        self.assertGreater(time.time() - start, 4)
        # An upload that keeps arriving, slower than the time-out in total.
        with socket.create_connection(("127.0.0.1", s.port), timeout=20) as c:
            c.sendall(b"POST /cgi-bin/probe.py?postlen HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
                      b"Content-Length: 5000\r\n\r\n")
            for _ in range(5):
                c.sendall(b"x" * 1000)
                time.sleep(1)
            data, _ = read_until_closed(c, 20)
        self.assertTrue(data.endswith(b"length=5000\n"), data)


class SelfIncludeTest(ServerTestCase):
    def test_the_nesting_bound_drops_only_the_directive_too_deep(self):
        s = self.make_server(config={"$SYS": {"Domains": ["main"], "TransLevel": 2},
                                     "main": {"HTMLRoot": "htdocs", "names": ["*"]}})
        s.write_file("htdocs/self.shtml", "before\n<!--#include virtual=\"/self.shtml\" -->\nafter\n")
        s.write_file("htdocs/twice.shtml", "<!--#include virtual=\"/twice.shtml\" -->"
                                           "<!--#include virtual=\"/twice.shtml\" -->x\n")
        s.start()
        data, _ = exchange_raw(s.port, b"GET /self.shtml HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
        body = data.split(b"\r\n\r\n", 1)[1]
        self.assertGreater(body.count(b"before"), 1)
        self.assertEqual(body.count(b"before"), body.count(b"after"))
        self.assertTrue(body.endswith(b"after\r\n"), body[-50:])
        # Two self-includes a line: bounded work, and the page still ends.
        data, closed = exchange_raw(s.port, b"GET /twice.shtml HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
        self.assertTrue(closed)
        self.assertTrue(data.endswith(b"x\r\n"))


class ConnectionBurstTest(ServerTestCase):
    def test_300_simultaneous_requests_are_all_answered(self):
        s = self.make_server(config={"$SYS": {"Domains": ["main"], "TransLevel": 2, "MaxClients": 400,
                                              "MaxClientsPerHost": 0},
                                     "main": {"HTMLRoot": "htdocs", "names": ["*"]}})
        s.write_file("htdocs/a.html", "burst")
        s.start()
        # Every connection starts at once (non-blocking connects in one
        # loop), as a browser's or a proxy's burst would. The kernel makes
        # each handshake at once when the listen queue has room; a dropped
        # SYN is sent again only after a second.
        request = b"GET /a.html HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"
        sel = selectors.DefaultSelector()
        state = {}
        start = time.time()
        for _ in range(300):
            c = socket.socket()
            c.setblocking(False)
            c.connect_ex(("127.0.0.1", s.port))
            state[c] = b""
            sel.register(c, selectors.EVENT_WRITE)
        connected, done = [], []
        deadline = start + 30  # answering 300 on a loaded machine may take a while; connecting may not
        while state and time.time() < deadline:
            for key, events in sel.select(timeout=max(0.01, deadline - time.time())):
                c = key.fileobj
                if events & selectors.EVENT_WRITE:
                    connected.append(time.time() - start)
                    c.send(request)
                    sel.modify(c, selectors.EVENT_READ)
                    continue
                try:
                    chunk = c.recv(65536)
                except OSError:
                    chunk = b""
                if chunk:
                    state[c] += chunk
                    continue
                done.append(state.pop(c))
                sel.unregister(c)
                c.close()
        for c in state:
            c.close()
        results = [data.endswith(b"burst") for data in done]
        prompt = [t for t in connected if t < 0.9]
        self.assertEqual(len(prompt), 300, "%d of 300 connected before a SYN had to be sent again" % len(prompt))
        # None is left waiting. While the task registry holds fewer threads
        # than 300 sessions, a session that cannot be started is closed
        # ("Failed to create session"), as it should be.
        self.assertEqual(len(done), 300, "%d answered, %d closed without an answer, %d still waiting" % (
            results.count(True), results.count(False), 300 - len(done)))
        self.assertGreater(results.count(True), 150)


class PerAddressLimitTest(ServerTestCase):
    def open_served(self, s, source, count):
        socks = []
        for _ in range(count):
            c = socket.socket()
            c.settimeout(5)
            c.bind((source, 0))
            c.connect(("127.0.0.1", s.port))
            c.sendall(b"GET /a.html HTTP/1.1\r\nHost: x\r\n\r\n")
            read_response(c)
            socks.append(c)
        return socks

    def refused(self, s, source):
        with socket.socket() as c:
            c.settimeout(5)
            c.bind((source, 0))
            c.connect(("127.0.0.1", s.port))
            c.sendall(b"GET /a.html HTTP/1.1\r\nHost: x\r\n\r\n")
            try:
                return c.recv(100) == b""
            except ConnectionResetError:
                return True

    def test_one_address_cannot_take_every_place(self):
        # Absent: a quarter of MaxClients, at least 8.
        cases = [({"MaxClients": 40}, 10), ({"MaxClients": 12}, 8), ({"MaxClients": 100, "MaxClientsPerHost": 3}, 3)]
        for extra, limit in cases:
            with self.subTest(extra=extra):
                sys_items = {"Domains": ["main"], "TransLevel": 2}
                sys_items.update(extra)
                s = self.make_server(config={"$SYS": sys_items, "main": {"HTMLRoot": "htdocs", "names": ["*"]}})
                s.write_file("htdocs/a.html", "a")
                s.start()
                socks = self.open_served(s, "127.0.0.1", limit)
                self.assertTrue(self.refused(s, "127.0.0.1"))
                s.wait_for("Too many simultaneous clients")
                others = self.open_served(s, "127.0.0.2", 1)  # another address is still served
                for c in socks + others:
                    c.close()

    def test_the_example_configuration_shows_the_key(self):
        example = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples", "site",
                               "Bramblex.tni")
        r = subprocess.run([BRAMBLEXCTL, "config", os.path.abspath(example), "dump"], capture_output=True, text=True,
                           timeout=30)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("\nMaxClientsPerHost = cardinal 25\n", r.stdout)

    def test_zero_turns_the_limit_off(self):
        s = self.make_server(config={"$SYS": {"Domains": ["main"], "TransLevel": 2, "MaxClients": 8,
                                              "MaxClientsPerHost": 0},
                                     "main": {"HTMLRoot": "htdocs", "names": ["*"]}})
        s.write_file("htdocs/a.html", "a")
        s.start()
        socks = self.open_served(s, "127.0.0.1", 8)
        self.assertTrue(self.refused(s, "127.0.0.1"))  # MaxClients still holds
        for c in socks:
            c.close()


if __name__ == "__main__":
    unittest.main()
