"""Server-side includes on the real server: expanded pages with their
length, includes, programs, and no temporary file left behind."""
import os
import subprocess
import unittest

from cgi_support import SharedSiteTestCase, assert_nothing_left, children, fd_count, site, split_response, wait_until


class SSITest(SharedSiteTestCase):
    @classmethod
    def setUpClass(cls):
        s = cls.server = site()
        s.write_file("htdocs/inc/head.html", "Head 1\nHead 2\n")
        s.write_file("htdocs/docs/part.html", "Part\n")
        s.write_file("htdocs/docs/page.shtml",
                     "<p><!--#include virtual=/inc/head.html --></p>\n"
                     "<!--#include file=part.html -->\n"
                     "<!--#include file=../inc/head.html -->\n"
                     "<!--#exec cgi=/cgi-bin/probe.py?hello -->\n"
                     "<!--#exec cmd=\"/bin/touch owned\" -->\n"
                     "<!--#echo var=DATE_LOCAL -->\n")
        s.write_file("htdocs/self.shtml", "a<!--#include virtual=/self.shtml -->b\n")
        s.write_file("htdocs/secret.html", "SECRET-TEXT\n")
        s.write_file("htdocs/two.shtml", "<!--#exec cgi=/cgi-bin/probe.py?hello -->|"
                                          "<!--#exec cgi=/cgi-bin/probe.py?env -->|end\n")
        s.start()
        cls.get("/self.shtml")
        cls.settle()

    EXPANDED = (b"<p>Head 1\r\nHead 2\r\n</p>\r\n"
                b"Part\r\n\r\n"
                b"\r\n"
                b"hello\r\n"
                b"\r\n"
                b"<!--#echo var=DATE_LOCAL -->\r\n")

    def test_page_is_expanded_with_its_length(self):
        lines, body = split_response(self.get("/docs/page.shtml"))
        self.assertEqual(lines[0], "HTTP/1.1 200 Document follows")
        self.assertIn("Content-Length: %d" % len(self.EXPANDED), lines)
        self.assertFalse(any(l.startswith("Last-Modified:") for l in lines))
        self.assertEqual(body, self.EXPANDED)
        self.assertFalse(os.path.exists(self.server.path("owned")))  # exec cmd runs nothing

    def test_head_has_the_expanded_length_and_no_body(self):
        lines, body = split_response(self.get("/docs/page.shtml", "HEAD"))
        self.assertIn("Content-Length: %d" % len(self.EXPANDED), lines)
        self.assertEqual(body, b"")

    def test_self_include_is_bounded(self):
        _, body = split_response(self.get("/self.shtml"))
        # Only the directive past the bound is dropped; every page goes on to its end.
        self.assertEqual(body, b"a" * 17 + b"b\r\n" * 17)

    def test_a_programs_output_goes_in_verbatim_and_is_never_expanded(self):
        # The probe's env mode echoes the client's Accept-Language text.
        directive = "<!--#include virtual=/secret.html -->"
        lines, body = split_response(self.get("/two.shtml", extra="Accept-Language: %s\r\n" % directive))
        self.assertEqual(lines[0], "HTTP/1.1 200 Document follows")
        self.assertNotIn(b"SECRET-TEXT", body)
        self.assertIn(b"\nHTTP_ACCEPT_LANGUAGE=" + directive.encode() + b"\n", body)
        self.assertTrue(body.startswith(b"hello|"), body)  # no header lines of the program
        self.assertNotIn(b"Content-Type:", body)
        self.assertTrue(body.endswith(b"|end\r\n"), body)

    def test_each_program_of_a_page_gets_exactly_its_own_environment(self):
        _, body = split_response(self.get("/two.shtml"))
        env = body.split(b"|")[1].split(b"\n")
        self.assertEqual([e for e in env if e.startswith(b"QUERY_STRING=")], [b"QUERY_STRING=env"])
        self.assertEqual(len([e for e in env if e.startswith(b"REQUEST_METHOD=")]), 1)

    def test_two_content_type_lines_give_one_entry(self):
        request = ("POST /cgi-bin/probe.py?env HTTP/1.1\r\nHost: main\r\nConnection: close\r\n"
                   "Content-Type: text/plain\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\nab")
        _, body = split_response(self.server.raw(request.encode(), timeout=20))
        entries = body.split(b"\n")
        self.assertEqual([e for e in entries if e.startswith(b"CONTENT_TYPE=")], [b"CONTENT_TYPE=text/plain"])
        self.assertEqual([e for e in entries if e.startswith(b"CONTENT_LENGTH=")], [b"CONTENT_LENGTH=2"])

    def test_curl_gets_the_expanded_page(self):
        url = "http://127.0.0.1:%d/docs/page.shtml" % self.server.port
        r = subprocess.run(["curl", "-sS", "--max-time", "20", url], capture_output=True)
        self.assertEqual(r.stdout, self.EXPANDED)


if __name__ == "__main__":
    unittest.main()
