"""Starts the real bramblex in a temporary directory on a free loopback port.

The server runs on a pseudo-terminal, so it has a screen: the transaction
log's screen lines are collected (escape sequences removed) and tests wait
for them. Each server gets its own BRAMBLEX_INSTANCE so that parallel runs
never stop each other.
"""
import os
import pty
import random
import re
import resource
import select
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import termios
import fcntl
import threading
import time
import unittest

BUILD_DIR = os.environ.get("BX_BUILD_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "build"))
BRAMBLEX = os.path.abspath(os.path.join(BUILD_DIR, "server", "bramblex"))
BRAMBLEXCTL = os.path.abspath(os.path.join(BUILD_DIR, "tools", "bramblexctl", "bramblexctl"))

ANSI = re.compile(rb"\x1b\[[0-9;?]*[A-Za-z]|\x1b[78()][0-9A-Za-z]?|\x1b[=>]")
DEFAULT_MIME = "text/html html htm shtml\ntext/plain txt\nimage/png png\napplication/octet-stream bin\n"


# Ports below the kernel's ephemeral range (32768 and up on Linux): a port
# the kernel handed out for bind(0) could be taken by any client connection
# of a parallel test before the server binds it.
_PORT_RANGE = (12000, 32000)
_ports_given = set()


def free_port():
    for _ in range(1000):
        port = random.randint(*_PORT_RANGE)
        if port in _ports_given:
            continue
        try:
            with socket.socket() as s:
                s.bind(("0.0.0.0", port))
        except OSError:
            continue
        _ports_given.add(port)
        return port
    raise RuntimeError("no free port in %d-%d" % _PORT_RANGE)


def ipv6_loopback_missing():
    """None when ::1 can be bound and reached here, else why not (a reason to skip)."""
    if not socket.has_ipv6:
        return "Python was built without IPv6"
    try:
        with socket.socket(socket.AF_INET6, socket.SOCK_STREAM) as s:
            s.bind(("::1", 0))
    except OSError as e:
        return "no IPv6 loopback address ::1 on this machine (%s)" % e
    return None


def tni_string(text):
    out = ['"']
    for b in text.encode() if isinstance(text, str) else text:
        c = chr(b)
        if c in '"\\':
            out.append("\\" + c)
        elif 32 <= b < 127:
            out.append(c)
        else:
            out.append("\\x%02X" % b)
    out.append('"')
    return "".join(out)


def tni_value(value):
    """Python value -> TNI value text. int: cardinal; bool: boolean;
    str: string; list: string list; tuple of two ints: port pair;
    bytes: hex; ('byte', n): one byte."""
    if isinstance(value, bool):
        return "boolean %d" % int(value)
    if isinstance(value, int):
        return "cardinal %d" % value
    if isinstance(value, str):
        return tni_string(value)
    if isinstance(value, list):
        return " ".join(["list"] + [tni_string(v) for v in value])
    if isinstance(value, tuple) and len(value) == 2 and value[0] == "byte":
        return "byte %d" % value[1]
    if isinstance(value, tuple) and len(value) == 2:
        return "ports %d %d" % value
    if isinstance(value, (bytes, bytearray)):
        return "hex " + bytes(value).hex().upper()
    raise TypeError(value)


def tni_text(config):
    """{app: {key: value}} -> TNI file text."""
    lines = []
    for app, items in config.items():
        lines.append("[%s]" % tni_string(app))
        for key, value in items.items():
            lines.append("%s = %s" % (tni_string(key), tni_value(value)))
        lines.append("")
    return "\n".join(lines)


def raise_own_descriptor_limit(wanted):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if hard < wanted:
        try:  # allowed to root; the server started next inherits it
            resource.setrlimit(resource.RLIMIT_NOFILE, (soft, wanted))
            hard = wanted
        except (ValueError, OSError):
            pass
    if soft < wanted:
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(wanted, hard), hard))
    return resource.getrlimit(resource.RLIMIT_NOFILE)[0] >= wanted


class Server:
    def __init__(self, directory=None, config=None, mime=DEFAULT_MIME, args=("-t",), port=None,
                 columns=400, env=None, prefix=None):
        self.own_dir = directory is None
        self.dir = directory or tempfile.mkdtemp(prefix="bramblex-test-")
        self.port = port or free_port()
        self.instance = "t%d_%d" % (os.getpid(), self.port)
        self.args = list(args)
        self.columns = columns
        self.extra_env = env or {}
        self.prefix = list(prefix or [])  # a command that execs the server (prlimit ...)
        self.proc = None
        self.output = b""
        self._port_config = None
        self._lock = threading.Lock()
        self._reader = None
        if config is not None:
            self.write_config(config)
        if mime is not None:
            with open(os.path.join(self.dir, "MIME.cfg"), "w") as f:
                f.write(mime)

    # --- files -----------------------------------------------------------
    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def write_file(self, relative, content, mode=None):
        p = self.path(relative)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        with open(p, "wb") as f:
            f.write(content.encode() if isinstance(content, str) else content)
        if mode is not None:
            os.chmod(p, mode)
        return p

    def write_config(self, config):
        """config: {app: {key: value}}; "$SYS" ServerPort defaults to self.port."""
        config = {app: dict(items) for app, items in config.items()}
        sys_items = config.setdefault("$SYS", {})
        self._port_config = None
        if "ServerPort" not in sys_items and "ServerPort2" not in sys_items:
            # Kept so that start() can move to another port if this one is taken.
            self._port_config = {app: dict(items) for app, items in config.items()}
            sys_items["ServerPort"] = self.port
        tmp = self.path("Bramblex.tni.new")
        with open(tmp, "w") as f:
            f.write(tni_text(config))
        os.replace(tmp, self.path("Bramblex.tni"))

    # --- process ---------------------------------------------------------
    def env(self):
        e = dict(os.environ)
        e["BRAMBLEX_INSTANCE"] = self.instance
        e["TERM"] = "xterm"
        e.update(self.extra_env)
        return e

    def start(self, wait_for="started.", timeout=10):
        # Another test may take the chosen port between its choice and the
        # bind; when the harness wrote the port itself it moves to another.
        for attempt in range(3):
            try:
                return self._start_once(wait_for, timeout)
            except AssertionError:
                taken = "Cannot bind to server port." in self.screen_text()
                if not (taken and self._port_config is not None and self.proc.poll() is not None) or attempt == 2:
                    raise
                os.close(self.master)
                self.port = free_port()
                self.write_config(self._port_config)
                with self._lock:
                    self.output = b""

    def _start_once(self, wait_for, timeout):
        master, slave = pty.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 200, self.columns, 0, 0))
        self.master = master
        self.proc = subprocess.Popen(self.prefix + [BRAMBLEX] + self.args, cwd=self.dir, stdin=slave, stdout=slave,
                                     stderr=subprocess.PIPE, env=self.env(), start_new_session=True)
        os.close(slave)
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        if wait_for:
            self.wait_for(wait_for, timeout)
        return self

    def _read(self):
        while True:
            try:
                r, _, _ = select.select([self.master], [], [], 0.2)
                if not r:
                    if self.proc.poll() is not None:
                        # Drain what is left, then stop.
                        try:
                            data = os.read(self.master, 65536)
                        except OSError:
                            return
                        if not data:
                            return
                    else:
                        continue
                else:
                    data = os.read(self.master, 65536)
                if not data:
                    return
            except OSError:
                return
            with self._lock:
                self.output += data

    def screen_text(self):
        with self._lock:
            raw = self.output
        return ANSI.sub(b"", raw).replace(b"\r", b"").decode("utf-8", "replace")

    def log_lines(self):
        """Transaction-log lines seen on the screen (those with a time stamp)."""
        stamp = re.compile(r"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d .*)")
        lines = []
        for line in self.screen_text().split("\n"):
            m = stamp.search(line)
            if m:
                lines.append(m.group(1))
        return lines

    def messages(self):
        """Log lines without the time stamp: 'label  message' (label 7 chars)."""
        return [line[20:] for line in self.log_lines()]

    def wait_for(self, text, timeout=10, count=1):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if self.screen_text().count(text) >= count:
                return True
            if self.proc.poll() is not None and self.screen_text().count(text) < count:
                time.sleep(0.3)
                if self.screen_text().count(text) >= count:
                    return True
                raise AssertionError("server ended (status %s) before %r appeared:\n%s\n%s"
                                     % (self.proc.returncode, text, self.screen_text(), self.stderr_text()))
            time.sleep(0.05)
        raise AssertionError("timed out waiting for %r in:\n%s" % (text, self.screen_text()))

    def file_lines(self, name, count, timeout=5):
        """The CR LF lines of a file the server writes (the common log), once
        it holds count of them or the time is up."""
        deadline = time.time() + timeout
        lines = []
        while time.time() < deadline:
            try:
                with open(self.path(name), "rb") as f:
                    lines = f.read().split(b"\r\n")[:-1]
            except FileNotFoundError:
                pass
            if len(lines) >= count:
                break
            time.sleep(0.05)
        return lines

    def stderr_text(self):
        if self.proc.poll() is None:
            return ""
        try:
            return self.proc.stderr.read().decode("utf-8", "replace")
        except Exception:
            return ""

    def ctl(self, *args, check=True, timeout=30):
        r = subprocess.run([BRAMBLEXCTL] + list(args), cwd=self.dir, env=self.env(),
                           capture_output=True, text=True, timeout=timeout)
        if check and r.returncode != 0:
            raise AssertionError("bramblexctl %s failed (%d): %s%s" % (args, r.returncode, r.stdout, r.stderr))
        return r

    def reload_in_force(self, timeout=30):
        """"Reloading the INI data" is logged before the file is read: after
        a reload another program asked for, one more that is waited for puts
        the file as it is now in force before the test goes on."""
        return self.ctl("reload", "--wait", str(timeout))

    def signal(self, sig):
        self.proc.send_signal(sig)

    def stop(self, timeout=15):
        """SIGTERM, then wait; returns the exit code. Kills after timeout."""
        if self.proc is None:
            return None
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                # The first request waits for open sessions; a second one
                # ends that wait, as a second Ctrl+C does.
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
                raise AssertionError("server did not end within %ss after SIGTERM" % timeout)
        if self._reader:
            self._reader.join(2)
        try:
            os.close(self.master)
        except OSError:
            pass
        return self.proc.returncode

    def check_clean_log(self):
        text = self.screen_text() + self.stderr_text()
        for bad in ("runtime error", "AddressSanitizer", "LeakSanitizer", "ThreadSanitizer", "semaphore error"):
            if bad in text:
                raise AssertionError("server reported %r:\n%s" % (bad, text))

    def cleanup(self):
        try:
            self.stop()
        finally:
            if self.proc is not None and self.proc.stderr is not None:
                self.proc.stderr.close()
            if self.own_dir:
                shutil.rmtree(self.dir, ignore_errors=True)

    # --- clients ---------------------------------------------------------
    def connect(self, timeout=10, host="127.0.0.1"):
        """host: "127.0.0.1", or "::1" for the IPv6 loopback."""
        s = socket.create_connection((host, self.port), timeout=timeout)
        return s

    def raw(self, data, timeout=10, close_write=False, host="127.0.0.1"):
        """Send raw bytes, read until the server closes or timeout; returns bytes."""
        with self.connect(timeout, host) as s:
            s.sendall(data if isinstance(data, bytes) else data.encode())
            if close_write:
                s.shutdown(socket.SHUT_WR)
            chunks = []
            try:
                while True:
                    b = s.recv(65536)
                    if not b:
                        break
                    chunks.append(b)
            except socket.timeout:
                pass
            return b"".join(chunks)


class ServerTestCase(unittest.TestCase):
    """Base: self.server is stopped and checked after each test."""
    servers = None

    def setUp(self):
        self.servers = []

    def make_server(self, **kw):
        s = Server(**kw)
        self.servers.append(s)
        return s

    def tearDown(self):
        for s in self.servers:
            try:
                s.stop()
                s.check_clean_log()
            finally:
                s.cleanup()
