"""A test certificate authority made at test time with the openssl command
(no private key is ever committed), and TLS client helpers for the secure
server."""
import os
import socket
import ssl
import subprocess
import tempfile


def _openssl(*args, cwd):
    subprocess.run(["openssl"] + list(args), cwd=cwd, check=True, capture_output=True, timeout=60)


class TestCA:
    """A CA (P-256) in directory; issue() makes leaf certificates signed by it."""

    def __init__(self, directory=None, name="Bramblex Test CA"):
        self.dir = directory or tempfile.mkdtemp(prefix="bramblex-ca-")
        os.makedirs(self.dir, exist_ok=True)
        self.cert = os.path.join(self.dir, "ca.pem")
        self.key = os.path.join(self.dir, "ca.key")
        _openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                 "-keyout", self.key, "-out", self.cert, "-days", "30", "-subj", "/CN=" + name,
                 "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign",
                 cwd=self.dir)

    def issue(self, stem, names, out_dir, key_type="ec", extensions=""):
        """Writes out_dir/stem.pem (leaf, then the CA: a full chain) and
        out_dir/stem.key (mode 0600); names: DNS names and IP addresses;
        extensions: more extension lines for openssl's -extfile."""
        os.makedirs(out_dir, exist_ok=True)
        key = os.path.join(out_dir, stem + ".key")
        csr = os.path.join(self.dir, stem + ".csr")
        leaf = os.path.join(self.dir, stem + ".leaf.pem")
        ext = os.path.join(self.dir, stem + ".ext")
        alt = ",".join(("IP:" if n.replace(".", "").isdigit() or ":" in n else "DNS:") + n for n in names)
        with open(ext, "w") as f:
            f.write("subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n%s" % (alt, extensions))
        if key_type == "rsa":
            newkey = ["-newkey", "rsa:2048"]
        else:
            newkey = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256"]
        _openssl("req", *newkey, "-nodes", "-keyout", key, "-out", csr, "-subj", "/CN=" + names[0], cwd=self.dir)
        # Random serial numbers of 127 bits, as public CAs give them.
        serial = "0x" + os.urandom(16).hex()
        serial = "0x" + ("%x" % (int(serial, 16) >> 1))
        _openssl("x509", "-req", "-in", csr, "-CA", self.cert, "-CAkey", self.key, "-set_serial",
                 serial, "-out", leaf, "-days", "10", "-extfile", ext, cwd=self.dir)
        os.chmod(key, 0o600)
        chain = os.path.join(out_dir, stem + ".pem")
        with open(chain, "wb") as out:
            for part in (leaf, self.cert):
                with open(part, "rb") as f:
                    out.write(f.read())
        return chain, key


def client_context(ca, minimum=None, maximum=None):
    context = ssl.create_default_context(cafile=ca.cert)
    if minimum is not None:
        context.minimum_version = minimum
    if maximum is not None:
        context.maximum_version = maximum
    return context


def tls_connect(port, ca, server_name="main.test", host="127.0.0.1", timeout=10, context=None):
    """A verified TLS connection (the name is checked against the certificate)."""
    context = context or client_context(ca)
    raw = socket.create_connection((host, port), timeout=timeout)
    try:
        return context.wrap_socket(raw, server_hostname=server_name)
    except Exception:
        raw.close()
        raise


def read_all(sock):
    chunks = []
    while True:
        try:
            b = sock.recv(65536)
        except (socket.timeout, ssl.SSLError, ConnectionResetError):
            break
        if not b:
            break
        chunks.append(b)
    return b"".join(chunks)


def peer_common_name(sock):
    subject = dict(item[0] for item in sock.getpeercert()["subject"])
    return subject.get("commonName")
