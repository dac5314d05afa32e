"""A certificate from an ACME server, offline on loopback: Debian's pebble
(with pebble-challtestsrv as its name server) validates over HTTP-01
against the real server, certbot's webroot plugin writes the token below
the domain's HTML root, and its deploy hook reloads the server through
bramblexctl. The certificate it gets then serves the secure server."""
import json
import os
import shutil
import socket
import ssl
import subprocess
import tempfile
import time
import unittest
import urllib.request

from harness import BRAMBLEXCTL, ServerTestCase, free_port

PEBBLE = shutil.which("pebble") or "/usr/bin/pebble"
CHALLTESTSRV = shutil.which("pebble-challtestsrv") or "/usr/bin/pebble-challtestsrv"
CERTBOT = shutil.which("certbot") or "/usr/bin/certbot"
DOMAIN = "acme.bramblex.test"
START_LIMIT = 15   # seconds for pebble and its name server to answer
CERTBOT_LIMIT = 40  # seconds for the whole certbot run
PAGE = b"<p>over TLS</p>\n"


def free_tcp_and_udp_port():
    """A port free for TCP (the harness checks that) and UDP: the name server takes both."""
    for _ in range(100):
        port = free_port()
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            try:
                s.bind(("127.0.0.1", port))
            except OSError:
                continue
        return port
    raise RuntimeError("no port free for both TCP and UDP")


def wait_until(what, check, limit):
    deadline = time.time() + limit
    while True:
        try:
            result = check()
            if result:
                return result
        except OSError:
            pass
        if time.time() > deadline:
            raise AssertionError("%s within %s s" % (what, limit))
        time.sleep(0.05)


class Pebble:
    """pebble and pebble-challtestsrv in a directory of their own, every port
    on 127.0.0.1; pebble validates HTTP-01 on http_port."""

    def __init__(self, directory, http_port):
        self.dir = directory
        self.acme_port = free_port()
        self.management_port = free_port()
        self.dns_port = free_tcp_and_udp_port()
        self.dns_management_port = free_port()
        self.procs = []
        # pebble's own API is HTTPS: a certificate for 127.0.0.1, made here
        # (Debian's package ships none).
        self.api_cert = os.path.join(directory, "api-cert.pem")
        self.api_key = os.path.join(directory, "api-key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                        "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                        "-keyout", self.api_key, "-out", self.api_cert],
                       check=True, capture_output=True, timeout=30)
        self.config = os.path.join(directory, "pebble.json")
        with open(self.config, "w") as f:
            json.dump({"pebble": {
                "listenAddress": "127.0.0.1:%d" % self.acme_port,
                "managementListenAddress": "127.0.0.1:%d" % self.management_port,
                "certificate": self.api_cert, "privateKey": self.api_key,
                "httpPort": http_port,
                # TLS-ALPN-01 is never asked for; the port only has to be given.
                "tlsPort": free_port(),
                "ocspResponderURL": "", "externalAccountBindingRequired": False}}, f)
        self.api_context = ssl.create_default_context(cafile=self.api_cert)

    def start(self):
        # Every name is 127.0.0.1 (and has no IPv6 address); the other
        # challenge servers stay off, so that only the real server answers.
        self._spawn("challtestsrv.log", [CHALLTESTSRV, "-dns01", "127.0.0.1:%d" % self.dns_port,
                                         "-http01", "", "-https01", "", "-tlsalpn01", "",
                                         "-management", "127.0.0.1:%d" % self.dns_management_port,
                                         "-defaultIPv4", "127.0.0.1", "-defaultIPv6", ""], {})
        wait_until("pebble-challtestsrv listening", lambda: self._accepts(self.dns_management_port), START_LIMIT)
        # No random waits before validations, no nonce refused at random, no
        # authorization reused: fast and the same each run.
        self._spawn("pebble.log", [PEBBLE, "-config", self.config, "-dnsserver", "127.0.0.1:%d" % self.dns_port],
                    {"PEBBLE_VA_NOSLEEP": "1", "PEBBLE_WFE_NONCEREJECT": "0", "PEBBLE_AUTHZREUSE": "0"})
        wait_until("pebble's directory", lambda: self.fetch(self.directory_url()), START_LIMIT)
        return self

    def _spawn(self, log, argv, env):
        with open(os.path.join(self.dir, log), "wb") as out:
            proc = subprocess.Popen(argv, cwd=self.dir, stdin=subprocess.DEVNULL, stdout=out,
                                    stderr=subprocess.STDOUT, env=dict(os.environ, **env), start_new_session=True)
        self.procs.append(proc)
        if proc.poll() is not None:
            raise AssertionError("%s ended at once: %s" % (argv[0], self.log(log)))

    def _accepts(self, port):
        with socket.create_connection(("127.0.0.1", port), timeout=1):
            return True

    def directory_url(self):
        return "https://127.0.0.1:%d/dir" % self.acme_port

    def fetch(self, url):
        with urllib.request.urlopen(url, context=self.api_context, timeout=5) as r:
            return r.read()

    def issuing_root(self):
        """The root that issued the chain (pebble makes a new one each run;
        the chain certbot got stops below it)."""
        return self.fetch("https://127.0.0.1:%d/roots/0" % self.management_port)

    def log(self, name):
        try:
            with open(os.path.join(self.dir, name), "rb") as f:
                return f.read().decode("utf-8", "replace")
        except FileNotFoundError:
            return ""

    def stop(self):
        for proc in self.procs:
            if proc.poll() is None:
                proc.terminate()
        for proc in self.procs:
            try:
                proc.wait(5)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()


class ACMETest(ServerTestCase):
    def setUp(self):
        super().setUp()
        for tool in (PEBBLE, CHALLTESTSRV, CERTBOT):
            if not os.access(tool, os.X_OK):
                self.fail("%s is not installed (./scripts/install-deps.sh test)" % tool)
        self.work = tempfile.mkdtemp(prefix="bramblex-acme-")
        self.addCleanup(shutil.rmtree, self.work, True)

    def issue_certificate(self):
        """The round trip: returns certbot's live directory for the domain."""
        self.root = os.path.join(self.work, "htdocs")
        os.makedirs(self.root)
        with open(os.path.join(self.root, "index.html"), "wb") as f:
            f.write(PAGE)
        self.server = self.make_server(config={
            "$SYS": {"Domains": ["site"], "Timeout": 10, "TransLevel": 2,
                     "EnableCommonLog": True, "CommonLogName": "access.log"},
            "site": {"HTMLRoot": self.root, "names": [DOMAIN, DOMAIN + ":*"]}}).start()
        pebble_dir = os.path.join(self.work, "pebble")
        os.makedirs(pebble_dir)
        self.pebble = Pebble(pebble_dir, self.server.port)
        self.addCleanup(self.pebble.stop)
        self.pebble.start()

        certbot_dir = os.path.join(self.work, "certbot")
        # The hook runs in certbot's environment: BRAMBLEX_INSTANCE reaches
        # bramblexctl, which reloads this server and waits until it has.
        env = self.server.env()
        env["REQUESTS_CA_BUNDLE"] = self.pebble.api_cert
        argv = [CERTBOT, "certonly", "--webroot", "-w", self.root, "-d", DOMAIN,
                "--server", self.pebble.directory_url(),
                "--config-dir", os.path.join(certbot_dir, "config"),
                "--work-dir", os.path.join(certbot_dir, "work"),
                "--logs-dir", os.path.join(certbot_dir, "logs"),
                "--non-interactive", "--agree-tos", "--register-unsafely-without-email",
                "--deploy-hook", "%s reload" % BRAMBLEXCTL]
        try:
            run = subprocess.run(argv, cwd=self.work, env=env, capture_output=True, text=True, timeout=CERTBOT_LIMIT)
        except subprocess.TimeoutExpired as e:
            self.fail("certbot took more than %s s:\n%s\n%s" % (CERTBOT_LIMIT, e.stdout, e.stderr))
        self.assertEqual(run.returncode, 0, "certbot failed:\n%s\n%s\npebble:\n%s" %
                         (run.stdout, run.stderr, self.pebble.log("pebble.log")))
        return os.path.join(certbot_dir, "config", "live", DOMAIN)

    def access_lines(self, count):
        def enough():
            try:
                with open(self.server.path("access.log"), "rb") as f:
                    lines = f.read().split(b"\r\n")[:-1]
            except FileNotFoundError:
                return None
            return lines if len(lines) >= count else None
        return wait_until("%d access log lines" % count, enough, 5)

    def test_certbot_webroot_round_trip(self):
        live = self.issue_certificate()
        for name in ("cert.pem", "chain.pem", "fullchain.pem", "privkey.pem"):
            self.assertTrue(os.path.getsize(os.path.join(live, name)) > 0, name)
        with open(os.path.join(live, "cert.pem")) as f:
            text = subprocess.run(["openssl", "x509", "-noout", "-ext", "subjectAltName"], stdin=f,
                                  capture_output=True, text=True, timeout=10).stdout
        self.assertIn("DNS:" + DOMAIN, text)
        # pebble fetched the token from the server, over plain HTTP.
        lines = self.access_lines(1)
        fetched = [l for l in lines if b'"GET /.well-known/acme-challenge/' in l]
        self.assertTrue(fetched, lines)
        # certbot takes its token away (and the folders it made) once it is done.
        challenges = os.path.join(self.root, ".well-known", "acme-challenge")
        self.assertEqual(os.listdir(challenges) if os.path.isdir(challenges) else [], [])
        for line in fetched:
            self.assertRegex(line, rb'"GET /\.well-known/acme-challenge/[A-Za-z0-9_-]+ HTTP/1\.1" 200 [1-9]\d*$')
        # The deploy hook's reload reached this server.
        self.server.wait_for("Reloading the INI data", timeout=5)

    def test_issued_certificate_serves_https(self):
        live = self.issue_certificate()
        root_ca = os.path.join(self.work, "pebble-root.pem")
        with open(root_ca, "wb") as f:
            f.write(self.pebble.issuing_root())
        # The chain leads to that root: a failure below is the server's.
        verify = subprocess.run(["openssl", "verify", "-CAfile", root_ca, "-untrusted",
                                 os.path.join(live, "chain.pem"), os.path.join(live, "cert.pem")],
                                capture_output=True, text=True, timeout=10)
        self.assertEqual(verify.returncode, 0, verify.stdout + verify.stderr)
        port = self.server.port
        secure_port = free_port()
        self.server.stop()
        self.server.proc.stderr.close()  # the restart opens its own
        ctl = [BRAMBLEXCTL, "config", self.server.path("Bramblex.tni"), "set", "$SYS"]
        for key, value in (("TLSCertificate", ["--string", os.path.join(live, "fullchain.pem")]),
                           ("TLSKey", ["--string", os.path.join(live, "privkey.pem")]),
                           ("ServerPort2", ["--port-pair", str(port), str(secure_port)]),
                           ("Enable", ["--byte", "3"])):
            subprocess.run(ctl + [key] + value, check=True, capture_output=True, timeout=10)
        # The first run's lines are still in the screen text: wait for the second's.
        self.server.start(wait_for=None)
        self.server.wait_for("started.", count=2)
        got = subprocess.run(["curl", "-sS", "--max-time", "10", "--cacert", root_ca,
                              "--resolve", "%s:%d:127.0.0.1" % (DOMAIN, secure_port),
                              "https://%s:%d/" % (DOMAIN, secure_port)],
                             capture_output=True, timeout=20)
        self.assertEqual(got.returncode, 0, got.stderr.decode("utf-8", "replace"))
        self.assertEqual(got.stdout, PAGE)


if __name__ == "__main__":
    unittest.main()
