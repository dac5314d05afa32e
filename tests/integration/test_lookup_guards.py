"""What a lookup may hand out, tried as an attacker would: hidden files and
directories in any spelling (wildcards, percent escapes), pages with
includes reached through a wildcard or a default document, and a CGI
directory that is a directory of the system's own programs."""
import os
import unittest

from harness import Server, ServerTestCase
from test_hostile_clients import exchange_raw

PAGE = "<p>top</p><!--#include virtual=/part.html --><!--#exec cgi=/cgi-bin/hello.sh -->\n"
HELLO = "#!/bin/sh\nprintf 'Content-Type: text/plain\\r\\n\\r\\nprogram-output'\n"


def get(port, path):
    data, _ = exchange_raw(port, ("GET %s HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n" % path).encode())
    status = data.split(b"\r\n", 1)[0]
    return status, data


class LookupGuardsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        s = cls.server = Server(config={"$SYS": {"Domains": ["main"], "Timeout": 10, "TransLevel": 2},
                                        "main": {"HTMLRoot": "htdocs", "CGIDir": "cgi-bin", "names": ["*"]}})
        s.write_file("htdocs/index.html", "<p>index</p>")
        s.write_file("htdocs/part.html", "PART-INCLUDED")
        s.write_file("htdocs/page.shtml", PAGE)
        s.write_file("htdocs/secret.shtml", PAGE)
        s.write_file("htdocs/sub/index.shtml", PAGE)
        s.write_file("htdocs/cgi-bin/hello.sh", HELLO, mode=0o755)
        s.write_file("htdocs/.git/config", "[core] GIT-CONFIG")
        s.write_file("htdocs/.git/HEAD", "ref: GIT-HEAD")
        s.write_file("htdocs/docs/.env", "DB_PASSWORD=DOT-ENV")
        s.write_file("htdocs/docs/readme.txt", "readme")
        s.write_file("htdocs/private/.htpasswd", "admin:HTPASSWD")
        s.write_file("htdocs/.well-known/acme-challenge/token123", "ACME-TOKEN")
        s.write_file("htdocs/.well-known/.hidden", "WELL-KNOWN-HIDDEN")
        s.start()
        cls.port = s.port

    @classmethod
    def tearDownClass(cls):
        try:
            cls.server.stop()
            cls.server.check_clean_log()
        finally:
            cls.server.cleanup()

    def test_a_page_is_expanded_whichever_way_it_was_found(self):
        for path in ["/page.shtml", "/page.*", "/page.sht*", "/secret.sht*", "/secret.s*ml", "/p*.shtml",
                     "/sub/", "/sub/index.*", "/sub/ind*"]:
            with self.subTest(path=path):
                status, data = get(self.port, path)
                self.assertTrue(status.startswith(b"HTTP/1.1 200"), data[:200])
                self.assertNotIn(b"<!--#", data)
                self.assertNotIn(b"/cgi-bin/hello.sh", data)
                self.assertIn(b"PART-INCLUDED", data)
                self.assertIn(b"program-output", data)
                self.assertNotIn(b"Last-Modified:", data)  # an expanded page carries none

    def test_no_hidden_component_is_served_in_any_spelling(self):
        secrets = [b"GIT-CONFIG", b"GIT-HEAD", b"DOT-ENV", b"HTPASSWD", b"WELL-KNOWN-HIDDEN"]
        for path in ["/.git/config", "/.git/HEAD", "/.git/*", "/.git/H*", "/.git/", "/%2egit/config",
                     "/%2Egit/HEAD", "/%2e%67it/config", "/...git/config", "/docs/.env", "/docs/%2eenv",
                     "/docs/.e*", "/private/*", "/private/*htpasswd", "/.well-known/.hidden", "/.well-known/.h*",
                     "/.g*/config", "/.git", "/%2Egit"]:
            with self.subTest(path=path):
                status, data = get(self.port, path)
                self.assertTrue(status.startswith(b"HTTP/1.1 404"), data[:200])
                for secret in secrets:
                    self.assertNotIn(secret, data)

    def test_a_wildcard_never_names_a_hidden_file(self):
        # The only entry of private/ is hidden: a pattern that would match it finds nothing.
        for path in ["/private/*", "/private/*ht*", "/.well-known/*hidden"]:
            with self.subTest(path=path):
                status, data = get(self.port, path)
                self.assertTrue(status.startswith(b"HTTP/1.1 404"), data[:200])
                self.assertNotIn(b"htpasswd", data)

    def test_well_known_stays_reachable(self):
        for path in ["/.well-known/acme-challenge/token123", "/%2Ewell-known/acme-challenge/token123",
                     "/.well-known/acme-challenge/tok*"]:
            with self.subTest(path=path):
                status, data = get(self.port, path)
                self.assertTrue(status.startswith(b"HTTP/1.1 200"), data[:200])
                self.assertTrue(data.endswith(b"ACME-TOKEN"), data)
        status, data = get(self.port, "/docs/readme.txt")
        self.assertTrue(data.endswith(b"readme"))


class SystemProgramDirectoryTest(ServerTestCase):
    def test_a_cgi_directory_of_system_programs_is_refused_at_load(self):
        os_link = "htdocs/scripts"
        cases = [("bin", {"CGIDir": "/bin"}), ("usr-sbin", {"CGIDir": "/usr/sbin/"}),
                 ("root", {"CGIDir": "//"}), ("usr", {"CGIDir": "/usr"}),
                 ("parent spelling", {"CGIDir": "/usr/lib/../bin"}), ("link", {"CGIDir": "scripts"})]
        config = {"$SYS": {"Domains": [name for name, _ in cases] + ["good"], "TransLevel": 2, "Timeout": 10},
                  "good": {"HTMLRoot": "htdocs", "CGIDir": "cgi-bin", "names": ["good"]}}
        for name, items in cases:
            config[name] = dict(items, HTMLRoot="htdocs", names=[name])
        s = self.make_server(config=config)
        s.write_file("htdocs/index.html", "index")
        s.write_file("htdocs/cgi-bin/hello.sh", HELLO, mode=0o755)
        os.symlink("/usr/bin", s.path(os_link))
        s.start()
        for name, items in cases:
            with self.subTest(domain=name):
                s.wait_for("of domain %s is or holds a system program directory" % name)
                for request in [b"GET /cgi-bin/sh HTTP/1.1\r\nHost: %s\r\nConnection: close\r\n\r\n",
                                b"GET /cgi-bin/bin/sh HTTP/1.1\r\nHost: %s\r\nConnection: close\r\n\r\n",
                                b"POST /cgi-bin/sh HTTP/1.1\r\nHost: %s\r\nContent-Length: 10\r\n"
                                b"Connection: close\r\n\r\necho owned"]:
                    data, _ = exchange_raw(s.port, request.replace(b"%s", name.encode()))
                    self.assertTrue(data.startswith(b"HTTP/1.1 404"), data[:200])
                    self.assertNotIn(b"owned", data)
        # A domain with its own CGI directory keeps running programs.
        data, _ = exchange_raw(s.port, b"GET /cgi-bin/hello.sh HTTP/1.1\r\nHost: good\r\nConnection: close\r\n\r\n")
        self.assertIn(b"program-output", data)
        self.assertNotIn("of domain good ", s.screen_text())


if __name__ == "__main__":
    unittest.main()
