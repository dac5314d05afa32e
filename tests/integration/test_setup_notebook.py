"""Setup's notebook end to end: the example site runs, a scripted Setup adds
a domain with its own root, and after the notebook closes the server has
reloaded and serves the new domain. Locally, and through the real remote
configuration service."""
import os
import shutil
import subprocess
import tempfile
import unittest

from harness import BUILD_DIR, BRAMBLEXCTL, ServerTestCase, free_port
from remoted_support import PASSWORD, REMOTED, Remoted

DRIVER = os.path.abspath(os.path.join(BUILD_DIR, "setup", "pages", "tests", "setup_notebook_driver"))
EXAMPLE = os.path.join(os.path.dirname(__file__), "..", "..", "examples", "site")
RELOAD = "Reloading the INI data"


def curl(port, host, path="/"):
    r = subprocess.run(["curl", "-sS", "--max-time", "10", "-H", "Host: " + host,
                        "http://127.0.0.1:%d%s" % (port, path)], capture_output=True, text=True, timeout=20)
    return r.stdout


@unittest.skipUnless(os.path.exists(DRIVER), "setup_notebook_driver not built")
class SetupNotebook(ServerTestCase):
    def example_site(self):
        directory = tempfile.mkdtemp(prefix="bramblex-setup-")
        self.addCleanup(shutil.rmtree, directory, True)
        site = os.path.join(directory, "site")
        shutil.copytree(EXAMPLE, site, ignore=shutil.ignore_patterns("*.log"))
        port = free_port()
        subprocess.run([BRAMBLEXCTL, "config", "Bramblex.tni", "set", "$SYS", "ServerPort", "--cardinal", str(port)],
                       cwd=site, check=True, timeout=20)
        os.makedirs(os.path.join(site, "newroot"))
        with open(os.path.join(site, "newroot", "index.html"), "w") as f:
            f.write("<p>the new domain</p>\n")
        return site, port

    def run_driver(self, server, *args, instance=None):
        env = server.env()
        if instance is not None:
            env["BRAMBLEX_INSTANCE"] = instance
        env["QT_QPA_PLATFORM"] = "offscreen"
        env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=/nonexistent/bus"  # no keyring wait
        r = subprocess.run([DRIVER] + list(args), cwd=server.dir, env=env, capture_output=True, text=True,
                           timeout=120)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)

    def test_added_domain_is_served_after_the_notebook_closes(self):
        site, port = self.example_site()
        s = self.make_server(directory=site, port=port, mime=None).start()
        before = curl(port, "new.test")
        self.assertNotIn("the new domain", before)
        self.run_driver(s, "--tni", "add-domain", "example", "newsite", "newroot", "new.test")
        s.wait_for(RELOAD)
        s.reload_in_force()
        self.assertIn("the new domain", curl(port, "new.test"))
        # The example domain still serves every other host.
        self.assertEqual(curl(port, "other.test"), before)
        dump = s.ctl("config", "Bramblex.tni", "dump").stdout
        self.assertIn('Domains = list "example" "newsite"', dump)
        self.assertIn('names = list "new.test"', dump)

    def test_the_server_of_another_instance_is_told(self):
        # The server records its instance in the directory; Setup, started
        # without it or under another, tells that server all the same.
        site, port = self.example_site()
        s = self.make_server(directory=site, port=port, mime=None).start()
        with open(os.path.join(site, "Bramblex.lock")) as f:
            self.assertEqual(f.read(), "instance=%s\n" % s.instance)
        for count, instance in enumerate(("", "someone-else"), 1):
            name = "site%d" % count
            self.run_driver(s, "--tni", "add-domain", "example", name, "newroot", name + ".test", instance=instance)
            s.wait_for(RELOAD, count=count)
            self.assertIn("the new domain", curl(port, name + ".test"))

    @unittest.skipUnless(os.path.exists(REMOTED), "bramblex-remoted not built")
    def test_added_domain_is_served_after_remote_editing(self):
        site, port = self.example_site()
        s = self.make_server(directory=site, port=port, mime=None).start()
        remoted = Remoted(directories=["%s=%s" % (site, s.instance)])
        try:
            remoted.start()
            # Setup's own files stay in its own directory; only the server's file is remote.
            work = tempfile.mkdtemp(prefix="bramblex-setup-local-")
            self.addCleanup(shutil.rmtree, work, True)
            env = s.env()
            env["QT_QPA_PLATFORM"] = "offscreen"
            env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=/nonexistent/bus"
            r = subprocess.run([DRIVER, "--tni", "--remote", "127.0.0.1", str(remoted.port), PASSWORD, site,
                                "add-domain", "example", "newsite", "newroot", "new.test"],
                               cwd=work, env=env, capture_output=True, text=True, timeout=120)
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr + remoted.log())
            s.wait_for(RELOAD)
            s.reload_in_force()
            self.assertIn("the new domain", curl(port, "new.test"))
            self.assertIn('Domains = list "example" "newsite"', s.ctl("config", "Bramblex.tni", "dump").stdout)
            remoted.stop()
            remoted.check_clean_log()
        finally:
            remoted.cleanup()


if __name__ == "__main__":
    unittest.main()
