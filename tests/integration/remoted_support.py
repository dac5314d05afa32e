"""Starts the real bramblex-remoted in a temporary directory on a free
loopback port, and talks its protocol over raw sockets."""
import ctypes
import ctypes.util
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time

from harness import BUILD_DIR, BRAMBLEXCTL, free_port, tni_text

REMOTED = os.path.abspath(os.path.join(BUILD_DIR, "remoted", "bramblex-remoted"))
PASSWORD = "s3cret pass"
UPDATED = "\\SEM32\\BRAMBLEX\\UPDATED"

_sodium = None


def cheap_hash(password):
    """A real libsodium password hash with the smallest costs, so that tests
    with many logins stay fast; the service checks it like any other."""
    global _sodium
    if _sodium is None:
        _sodium = ctypes.CDLL(ctypes.util.find_library("sodium"))
        _sodium.crypto_pwhash_str.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_ulonglong,
                                              ctypes.c_ulonglong, ctypes.c_size_t]
        if _sodium.sodium_init() < 0:
            raise AssertionError("libsodium cannot be initialised")
    out = ctypes.create_string_buffer(128)
    pw = password.encode()
    if _sodium.crypto_pwhash_str(out, pw, len(pw), 1, 8192) != 0:
        raise AssertionError("crypto_pwhash_str failed")
    return out.value.decode()


class Client:
    """One raw connection: send lines, read CR LF reply lines."""

    def __init__(self, port, timeout=10, source=None, host="127.0.0.1"):
        """host: "127.0.0.1", or an IPv6 address ("::1")."""
        self.sock = socket.socket(socket.AF_INET6 if ":" in host else socket.AF_INET)
        self.sock.settimeout(timeout)
        try:
            if source:
                self.sock.bind((source, 0))
            self.sock.connect((host, port))
        except OSError:
            self.sock.close()
            raise
        self.buffer = b""

    def line(self):
        """The next reply line without CR LF; None when the service closed."""
        while b"\r\n" not in self.buffer:
            data = self.sock.recv(65536)
            if not data:
                return None
            self.buffer += data
        line, self.buffer = self.buffer.split(b"\r\n", 1)
        return line.decode("latin-1")

    def send(self, data):
        self.sock.sendall(data if isinstance(data, bytes) else data.encode("utf-8", "surrogateescape"))

    def command(self, text):
        self.send((text.encode() if isinstance(text, str) else text) + b"\r\n")
        return self.line()

    def closed(self, timeout=5):
        """True when the service has closed the connection (nothing more to read)."""
        self.sock.settimeout(timeout)
        try:
            while True:
                data = self.sock.recv(65536)
                if not data:
                    return True
        except ConnectionResetError:
            return True
        except socket.timeout:
            return False

    def close(self):
        self.sock.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class Remoted:
    def __init__(self, directories=(), password=PASSWORD, settings=None, form="tni", directory=None):
        self.dir = directory or tempfile.mkdtemp(prefix="bx-remoted-")
        self.port = free_port()
        self.form = form
        self.proc = None
        self.stderr_path = os.path.join(self.dir, "remoted.stderr")
        items = {"Port": self.port, "Directories": list(directories) or None}
        if password is not None:
            items["PasswordHash"] = cheap_hash(password)
        items.update(settings or {})
        self.write_settings(items)

    @property
    def settings_file(self):
        return os.path.join(self.dir, "Remoted." + self.form)

    def write_settings(self, items):
        text = tni_text({"Remoted": {k: v for k, v in items.items() if v is not None}})
        if self.form == "tni":
            with open(self.settings_file, "w") as f:
                f.write(text)
        else:
            tmp = os.path.join(self.dir, "settings-source.tni")
            with open(tmp, "w") as f:
                f.write(text)
            if os.path.exists(self.settings_file):
                os.unlink(self.settings_file)
            subprocess.run([BRAMBLEXCTL, "config", tmp, "convert", self.settings_file], check=True, timeout=30)
            os.unlink(tmp)

    def start(self, args=(), env=None, prefix=(), preexec_fn=None):
        """prefix: a command that runs the service (a tracer); preexec_fn: run in the child before it."""
        self.stderr = open(self.stderr_path, "ab")
        e = dict(os.environ)
        e.update(env or {})
        self.proc = subprocess.Popen(list(prefix) + [REMOTED] + list(args), cwd=self.dir, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=self.stderr, env=e, preexec_fn=preexec_fn)
        deadline = time.time() + 10
        while time.time() < deadline:
            if "listening on" in self.log():
                return self
            if self.proc.poll() is not None:
                raise AssertionError("bramblex-remoted ended (%d):\n%s" % (self.proc.returncode, self.log()))
            time.sleep(0.05)
        raise AssertionError("bramblex-remoted did not start:\n" + self.log())

    def log(self):
        try:
            with open(self.stderr_path, "rb") as f:
                return f.read().decode("utf-8", "replace")
        except FileNotFoundError:
            return ""

    def wait_log(self, text, timeout=10, count=1):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if self.log().count(text) >= count:
                return
            time.sleep(0.05)
        raise AssertionError("timed out waiting for %r in:\n%s" % (text, self.log()))

    def client(self, **kw):
        return Client(self.port, **kw)

    def logged_in(self, directory, file_name="Bramblex.TNI", **kw):
        """A client that has logged in and selected directory and file."""
        c = self.client(**kw)
        assert c.line() == "+", "no greeting"
        for cmd in ("P" + PASSWORD, "C" + directory, "F" + file_name):
            reply = c.command(cmd)
            if reply != "+":
                c.close()
                raise AssertionError("%r -> %r\n%s" % (cmd, reply, self.log()))
        return c

    def stop(self, timeout=10):
        if self.proc is None:
            return None
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
                raise AssertionError("bramblex-remoted did not end within %ss after SIGTERM" % timeout)
        self.stderr.close()
        return self.proc.returncode

    def check_clean_log(self):
        text = self.log()
        for bad in ("runtime error", "AddressSanitizer", "LeakSanitizer", "ThreadSanitizer"):
            if bad in text:
                raise AssertionError("bramblex-remoted reported %r:\n%s" % (bad, text))
        if PASSWORD in text:
            raise AssertionError("the password reached the log:\n" + text)

    def cleanup(self):
        try:
            self.stop()
        finally:
            shutil.rmtree(self.dir, ignore_errors=True)


def ctl_dump(path):
    r = subprocess.run([BRAMBLEXCTL, "config", path, "dump"], capture_output=True, text=True, timeout=30)
    if r.returncode != 0:
        raise AssertionError("bramblexctl dump %s: %s" % (path, r.stderr))
    return r.stdout
