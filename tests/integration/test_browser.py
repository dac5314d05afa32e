"""A real browser (Debian's chromium, headless, driven by chromium-driver
through python3-selenium) on the example site served by the real server:
the index with its stylesheet applied, the CGI page, the server-side
include page, a missing page (the site's own 404) and a form that posts to
a CGI program; all of it again over HTTPS, the browser trusting a test CA
made at test time. A failure shows what the browser itself reported."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

try:
    from selenium import webdriver
except ImportError:  # Debian's python3-selenium under another interpreter
    sys.path.append("/usr/lib/python3/dist-packages")
    from selenium import webdriver
from selenium.webdriver.chrome.options import Options
from selenium.webdriver.chrome.service import Service
from selenium.common.exceptions import TimeoutException
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

from harness import Server, free_port
from tls_support import TestCA

HERE = os.path.dirname(os.path.abspath(__file__))
EXAMPLE_SITE = os.path.join(HERE, "..", "..", "examples", "site")
CHROMIUM = shutil.which("chromium") or "/usr/bin/chromium"
CHROMEDRIVER = shutil.which("chromedriver") or "/usr/bin/chromedriver"
FLAGS = ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
         "--disable-background-networking", "--disable-component-update", "--disable-sync"]


def trust_in_nss(home, ca_file):
    """The browser's own certificate store (NSS, under HOME) trusting ca_file for servers."""
    db = os.path.join(home, ".pki", "nssdb")
    os.makedirs(db, exist_ok=True)
    subprocess.run(["certutil", "-N", "-d", "sql:" + db, "--empty-password"], check=True, capture_output=True)
    subprocess.run(["certutil", "-A", "-d", "sql:" + db, "-t", "C,,", "-n", "bramblex-test-ca", "-i", ca_file],
                   check=True, capture_output=True)


class BrowserTest(unittest.TestCase):
    secure = False  # over the plain server; the subclass below goes over HTTPS

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="bramblex-browser-")
        site = os.path.join(cls.work, "site")
        shutil.copytree(EXAMPLE_SITE, site, ignore=shutil.ignore_patterns("*.log", "BramblexTransLog", "*.tmp"))
        cls.server = Server(directory=site, mime=None)
        cls.server.ctl("config", "Bramblex.tni", "set", "$SYS", "ServerPort", "--cardinal", str(cls.server.port))
        cls.server.ctl("config", "Bramblex.tni", "set", "$SYS", "TransLevel", "--cardinal", "2")
        environment = dict(os.environ)
        if cls.secure:
            ca = TestCA(os.path.join(cls.work, "ca"))
            ca.issue("example", ["127.0.0.1"], os.path.join(site, "tls"))
            secure_port = free_port()
            pair = "%d %d" % (cls.server.port, secure_port)
            for key, kind, value in (("ServerPort2", "--port-pair", pair), ("Enable", "--byte", "3"),
                                     ("TLSCertificate", "--string", "tls/example.pem"),
                                     ("TLSKey", "--string", "tls/example.key")):
                cls.server.ctl("config", "Bramblex.tni", "set", "$SYS", key, kind, *value.split(" "))
            environment["HOME"] = os.path.join(cls.work, "home")
            trust_in_nss(environment["HOME"], ca.cert)
            cls.base = "https://127.0.0.1:%d" % secure_port
        else:
            cls.base = "http://127.0.0.1:%d" % cls.server.port
        cls.server.start()

        options = Options()
        options.binary_location = CHROMIUM
        for flag in FLAGS + ["--user-data-dir=" + os.path.join(cls.work, "profile")]:
            options.add_argument(flag)
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        try:
            cls.driver = webdriver.Chrome(service=Service(CHROMEDRIVER, env=environment), options=options)
        except Exception:
            cls.server.cleanup()
            shutil.rmtree(cls.work, ignore_errors=True)
            raise
        cls.driver.set_page_load_timeout(30)

    @classmethod
    def tearDownClass(cls):
        try:
            cls.driver.quit()
        finally:
            try:
                cls.server.stop()
                cls.server.check_clean_log()
            finally:
                cls.server.cleanup()
                shutil.rmtree(cls.work, ignore_errors=True)

    def browser_report(self):
        """What the browser shows and logged: its own error page names the failure (ERR_...)."""
        d = self.driver
        try:
            text = d.find_element(By.TAG_NAME, "body").text
        except Exception as e:  # no page at all
            text = "(no page: %s)" % e
        try:
            log = "\n".join(entry["message"] for entry in d.get_log("browser"))
        except Exception:
            log = ""
        return "\nURL: %s\nPage:\n%s\nBrowser log:\n%s" % (d.current_url, text, log)

    def load(self, path):
        self.driver.get(self.base + path)
        if self.driver.current_url.startswith("chrome-error:"):
            self.fail("the browser could not load %s:%s" % (path, self.browser_report()))
        return self.driver.find_element(By.TAG_NAME, "body").text

    def check(self, condition, what):
        if not condition:
            self.fail(what + self.browser_report())

    def test_index_with_its_stylesheet(self):
        text = self.load("/")
        self.check("It works." in text, "index not shown")
        self.check(self.driver.title == "Bramblex example site", "wrong title")
        # style.css sets max-width: 40em on the body: applied only when the browser accepted it.
        width = self.driver.execute_script("return getComputedStyle(document.body).maxWidth")
        self.check(width == "640px", "stylesheet not applied (max-width %r)" % width)

    def test_cgi_page(self):
        text = self.load("/cgi-bin/hello.sh?name=visitor")
        self.check("Hello from a CGI program." in text and "QUERY_STRING=name=visitor" in text, "CGI output missing")

    def test_server_side_include_page(self):
        text = self.load("/page.shtml")
        self.check("Bramblex example site" in text, "virtual include missing")
        self.check("QUERY_STRING=name=include" in text, "program output missing")
        self.check("Footer included with include file=." in text, "file include missing")

    def test_missing_page_is_the_sites_own_404(self):
        text = self.load("/missing.html")
        self.check("This is the site's own 404 page." in text, "custom 404 page not shown")

    def test_form_posts_to_a_program(self):
        self.load("/form.html")
        self.driver.find_element(By.ID, "message").send_keys("hello browser & co")
        self.driver.find_element(By.ID, "send").click()
        # The click only starts the navigation: wait for the program's page
        # rather than reading whichever page is there at that moment.
        try:
            WebDriverWait(self.driver, 30).until(
                lambda d: d.current_url.endswith("/cgi-bin/form.sh") and "You sent" in d.find_element(By.TAG_NAME, "body").text)
        except TimeoutException:
            pass  # the checks below name what is missing
        text = self.driver.find_element(By.TAG_NAME, "body").text
        self.check(self.driver.current_url.endswith("/cgi-bin/form.sh"), "form not posted")
        self.check("You sent: message=hello+browser+%26+co" in text, "program did not get the form")


class BrowserOverHTTPSTest(BrowserTest):
    secure = True


if __name__ == "__main__":
    unittest.main()
