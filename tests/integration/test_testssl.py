"""Debian's testssl.sh against the secure server finds nothing "NOT ok" and
nothing "CRITICAL": protocols, ciphers, forward secrecy, the chain, the
known vulnerabilities."""
import os
import shutil
import subprocess
import unittest

from harness import ServerTestCase, free_port
from tls_support import TestCA

TESTSSL = shutil.which("testssl") or shutil.which("testssl.sh")


@unittest.skipIf(TESTSSL is None, "testssl.sh is not installed")
class TestSSLTest(ServerTestCase):
    def test_no_finding_is_not_ok_or_critical(self):
        port, secure = free_port(), free_port()
        s = self.make_server(port=port, config={
            "$SYS": {"ServerPort2": (port, secure), "Enable": ("byte", 3), "TLSCertificate": "certs/site.pem",
                     "TLSKey": "certs/site.key", "Domains": ["main"], "TransLevel": 2},
            "main": {"HTMLRoot": "htdocs", "names": ["*"]}})
        ca = TestCA(s.path("ca"))
        # A CRL address is what the test certificate needs to be judged complete;
        # nothing fetches it.
        ca.issue("site", ["127.0.0.1"], s.path("certs"),
                 extensions="crlDistributionPoints=URI:http://127.0.0.1/ca.crl\n")
        s.write_file("htdocs/index.html", "<p>secure</p>")
        s.start()
        run = subprocess.run([TESTSSL, "--quiet", "--color", "0", "--warnings", "off", "--connect-timeout", "5",
                              "--openssl-timeout", "5", "--add-ca", ca.cert, "127.0.0.1:%d" % secure],
                             capture_output=True, text=True, timeout=400)
        report = run.stdout + run.stderr
        findings = [line for line in report.splitlines() if "NOT ok" in line or "CRITICAL" in line]
        self.assertEqual(findings, [], report)
        self.assertRegex(report, r"TLS 1\.3\s+offered")
        self.assertRegex(report, r"TLS 1\.1\s+not offered")


if __name__ == "__main__":
    unittest.main()
