"""bramblex-remoted next to a running server: a domain added through the
protocol, then "E" makes the server reload and serve it."""
import os
import shutil
import unittest

from harness import ServerTestCase
from http_client import exchange
from remoted_support import UPDATED, Remoted

RELOAD = "Reloading the INI data"


def hexs(text):
    return text.encode().hex().upper()


def string_list(*strings):
    return "".join(s + "\0" for s in strings) + "\0"


class RemoteReload(ServerTestCase):
    def setUp(self):
        super().setUp()
        self.remoteds = []

    def tearDown(self):
        try:
            for r in self.remoteds:
                r.stop()
                r.check_clean_log()
        finally:
            for r in self.remoteds:
                r.cleanup()
            super().tearDown()

    def site(self):
        s = self.make_server(config={"$SYS": {"Domains": ["main"]},
                                     "main": {"HTMLRoot": "main", "names": ["*"]}})
        s.write_file("main/index.html", "main\n")
        s.write_file("blog/index.html", "blog\n")
        return s.start()

    def remoted(self, entry, env=None):
        r = Remoted(directories=[entry])
        self.remoteds.append(r)
        return r.start(env=env)

    def test_a_domain_added_remotely_is_served_after_E(self):
        s = self.site()
        r = self.remoted("%s=%s" % (s.dir, s.instance))
        with r.logged_in(s.dir, "Bramblex.TNI") as c:
            for line in ["A$SYS", "KDomains", "W" + hexs(string_list("main", "blog")),
                         "Ablog", "KHTMLRoot", "W" + hexs("blog"),
                         "Knames", "W" + hexs(string_list("blog.example")),
                         "E" + UPDATED, "Q"]:
                self.assertEqual(c.command(line), "+", line)
        s.wait_for(RELOAD)
        s.reload_in_force()
        status, _, body = exchange(s.port, "GET / HTTP/1.1\r\nHost: blog.example\r\nConnection: close\r\n\r\n")
        self.assertIn(" 200 ", status)
        self.assertEqual(body, b"blog\n")
        r.wait_log("reload request from 127.0.0.1")
        self.assertIn("/BRAMBLEX.UPDATED.%s posted" % s.instance, r.log())

    def test_an_entry_without_instance_posts_the_services_own(self):
        s = self.site()
        r = self.remoted(s.dir, env={"BRAMBLEX_INSTANCE": s.instance})
        with r.client() as c:
            c.line()
            # Before any directory, the service's own instance too.
            self.assertEqual(c.command("P" + "s3cret pass"), "+")
            self.assertEqual(c.command("E" + UPDATED), "+")
        s.wait_for(RELOAD)
        with r.logged_in(s.dir) as c:
            self.assertEqual(c.command("E" + UPDATED), "+")
        s.wait_for(RELOAD, count=2)


if __name__ == "__main__":
    unittest.main()
