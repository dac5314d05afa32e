#!/usr/bin/env python3
"""Benchmarks bramblex against nginx and lighttpd on loopback, in one run.

Every server is pinned to CPU 0 and wrk to CPU 1. The machine is noisy, so
the servers are interleaved run by run, each case is repeated (default 3)
and medians are reported, with the server's CPU time per request taken from
/proc/PID/stat before and after each run (wrk itself is the ceiling in
several cases, so CPU per request is the fairer figure).

    bench/run.py [--build build] [--repeat 3] [--duration 5] [--cases static,cgi,ssi]
"""
import argparse
import os
import re
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
CLK_TCK = os.sysconf("SC_CLK_TCK")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_port(port, timeout=10):
    deadline = time.time() + timeout
    while time.time() < deadline:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError("port %d did not open" % port)


def cpu_seconds(pids):
    total = 0
    for pid in pids:
        try:
            with open("/proc/%d/stat" % pid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])  # utime + stime
        except OSError:
            pass
    return total / CLK_TCK


def rss_kib(pids):
    total = 0
    for pid in pids:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    total += int(line.split()[1])
    return total


def children(pid):
    out = subprocess.run(["pgrep", "-P", str(pid)], capture_output=True, text=True).stdout.split()
    return [int(p) for p in out]


def make_docroot(root):
    os.makedirs(os.path.join(root, "cgi-bin"), exist_ok=True)
    with open(os.path.join(root, "1k.html"), "wb") as f:
        f.write(b"x" * 1024)
    with open(os.path.join(root, "100k.bin"), "wb") as f:
        f.write(os.urandom(100 * 1024))
    with open(os.path.join(root, "10m.bin"), "wb") as f:
        f.write(os.urandom(10 * 1024 * 1024))
    # The same content as a plain file and as an .shtml page with three includes.
    parts = [("a.inc", "<p>first part</p>\n" * 20), ("b.inc", "<p>second part</p>\n" * 20),
             ("c.inc", "<p>third part</p>\n" * 20)]
    for name, text in parts:
        with open(os.path.join(root, name), "w") as f:
            f.write(text)
    with open(os.path.join(root, "page.shtml"), "w") as f:
        f.write("<html><body>\n")
        for name, _ in parts:
            f.write('<!--#include virtual="/%s" -->\n' % name)
        f.write("</body></html>\n")
    with open(os.path.join(root, "page.html"), "w") as f:
        f.write("<html><body>\n" + "".join(text for _, text in parts) + "</body></html>\n")
    script = os.path.join(root, "cgi-bin", "small.sh")
    with open(script, "w") as f:
        f.write("#!/bin/sh\nprintf 'Content-Type: text/plain\\r\\n\\r\\nhello from cgi\\n'\n")
    os.chmod(script, 0o755)


class Server:
    def __init__(self, name, workdir, docroot):
        self.name, self.workdir, self.docroot = name, workdir, docroot
        self.port = free_port()
        self.proc = None

    def pids(self):
        return [self.proc.pid] + children(self.proc.pid)

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(15)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


class Bramblex(Server):
    def start(self, build):
        d = os.path.join(self.workdir, "bramblex")
        os.makedirs(d, exist_ok=True)
        with open(os.path.join(d, "MIME.cfg"), "w") as f:
            f.write("text/html html shtml\napplication/octet-stream bin\n")
        with open(os.path.join(d, "Bramblex.tni"), "w") as f:
            f.write('[$SYS]\nServerPort = cardinal %d\nMaxClients = cardinal 250\nMaxClientsPerHost = cardinal 0\nTransLevel = cardinal 0\n'
                    'Domains = list "bench"\n[bench]\nHTMLRoot = "%s"\nCGIDir = "%s/cgi-bin"\nnames = list "*"\n'
                    % (self.port, self.docroot, self.docroot))
        env = dict(os.environ, BRAMBLEX_INSTANCE="bench%d" % self.port)
        self.proc = subprocess.Popen(["taskset", "-c", "0", os.path.join(build, "server", "bramblex"), "-t"],
                                     cwd=d, env=env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_port(self.port)


class Nginx(Server):
    def start(self, build):
        d = os.path.join(self.workdir, "nginx")
        os.makedirs(os.path.join(d, "logs"), exist_ok=True)
        conf = os.path.join(d, "nginx.conf")
        with open(conf, "w") as f:
            f.write("""worker_processes 1; daemon off; master_process off; pid %(d)s/nginx.pid;
error_log %(d)s/logs/error.log crit;
events { worker_connections 1024; }
http { access_log off; sendfile on; tcp_nopush on; keepalive_requests 1000000;
  types { text/html html; application/octet-stream bin; }
  client_body_temp_path %(d)s/body; proxy_temp_path %(d)s/proxy; fastcgi_temp_path %(d)s/fcgi;
  uwsgi_temp_path %(d)s/uwsgi; scgi_temp_path %(d)s/scgi;
  server { listen 127.0.0.1:%(port)d; root %(root)s; } }
""" % {"d": d, "port": self.port, "root": self.docroot})
        self.proc = subprocess.Popen(["taskset", "-c", "0", "nginx", "-c", conf, "-p", d],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_port(self.port)


class Lighttpd(Server):
    def start(self, build):
        d = os.path.join(self.workdir, "lighttpd")
        os.makedirs(d, exist_ok=True)
        conf = os.path.join(d, "lighttpd.conf")
        with open(conf, "w") as f:
            f.write("""server.document-root = "%(root)s"
server.port = %(port)d
server.bind = "127.0.0.1"
server.modules = ("mod_cgi")
server.max-keep-alive-requests = 1000000
mimetype.assign = (".html" => "text/html", ".bin" => "application/octet-stream")
cgi.assign = (".sh" => "")
""" % {"root": self.docroot, "port": self.port})
        self.proc = subprocess.Popen(["taskset", "-c", "0", "lighttpd", "-D", "-f", conf],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_port(self.port)


WRK_REQ = re.compile(r"Requests/sec:\s+([\d.]+)")
WRK_TRANSFER = re.compile(r"Transfer/sec:\s+([\d.]+)([KMG]?B)")
WRK_TOTAL = re.compile(r"(\d+) requests in")


def run_wrk(server, path, connections, duration, close):
    args = ["taskset", "-c", "1", "wrk", "-t1", "-c%d" % connections, "-d%ds" % duration]
    if close:
        args += ["-H", "Connection: close"]
    args.append("http://127.0.0.1:%d%s" % (server.port, path))
    pids = server.pids()
    before = cpu_seconds(pids)
    out = subprocess.run(args, capture_output=True, text=True).stdout
    after = cpu_seconds(pids + [p for p in server.pids() if p not in pids])
    rps = float(WRK_REQ.search(out).group(1)) if WRK_REQ.search(out) else 0.0
    m = WRK_TRANSFER.search(out)
    mbs = 0.0
    if m:
        mbs = float(m.group(1)) * {"B": 1e-6, "KB": 1e-3, "MB": 1, "GB": 1e3}[m.group(2)]
    total = int(WRK_TOTAL.search(out).group(1)) if WRK_TOTAL.search(out) else 0
    cpu_us = (after - before) * 1e6 / total if total else float("nan")
    return rps, mbs, cpu_us


def idle_rss(server, count=100):
    socks = []
    for _ in range(count):
        s = socket.create_connection(("127.0.0.1", server.port))
        s.sendall(b"GET /1k.html HTTP/1.1\r\nHost: bench\r\n\r\n")
        socks.append(s)
    for s in socks:
        s.settimeout(5)
        s.recv(4096)
    time.sleep(0.5)
    rss = rss_kib(server.pids())
    for s in socks:
        s.close()
    return rss


CASES = {
    "static": [("1 KiB keep-alive c50", "/1k.html", 50, False),
               ("1 KiB new connection c50", "/1k.html", 50, True),
               ("100 KiB keep-alive c50", "/100k.bin", 50, False),
               ("10 MiB keep-alive c10", "/10m.bin", 10, False)],
    "cgi": [("CGI small script c10", "/cgi-bin/small.sh", 10, False)],
    "ssi": [("plain page c50", "/page.html", 50, False), ("shtml 3 includes c50", "/page.shtml", 50, False)],
}


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--duration", type=int, default=5)
    ap.add_argument("--cases", default="static,cgi,ssi")
    args = ap.parse_args()
    # The peers come with the benchmark, never with the build or the tests;
    # the script disables the services their packages would start.
    if subprocess.run([os.path.join(ROOT, "scripts", "install-deps.sh"), "bench"]).returncode != 0:
        sys.exit("could not install the benchmark's peers")
    for tool in ("wrk", "nginx", "lighttpd", "taskset"):
        if not shutil.which(tool):
            sys.exit("missing %s: run scripts/install-deps.sh bench" % tool)

    work = tempfile.mkdtemp(prefix="bramblex-bench-")
    docroot = os.path.join(work, "htdocs")
    make_docroot(docroot)
    servers = [Bramblex("bramblex", work, docroot), Nginx("nginx", work, docroot),
               Lighttpd("lighttpd", work, docroot)]
    try:
        for s in servers:
            s.start(os.path.abspath(args.build))
        results = {}
        for group in args.cases.split(","):
            for label, path, conns, close in CASES[group]:
                peers = servers if group != "ssi" else servers[:1]
                if group == "cgi":
                    peers = [servers[0], servers[2]]  # nginx has no CGI
                for _ in range(args.repeat):
                    for s in peers:  # interleaved run by run
                        results.setdefault((label, s.name), []).append(
                            run_wrk(s, path, conns, args.duration, close))
        print("\n%-28s %-9s %12s %10s %14s" % ("case", "server", "requests/s", "MB/s", "CPU us/request"))
        for (label, name), runs in results.items():
            rps = statistics.median(r[0] for r in runs)
            mbs = statistics.median(r[1] for r in runs)
            cpu = statistics.median(r[2] for r in runs)
            print("%-28s %-9s %12.0f %10.1f %14.1f" % (label, name, rps, mbs, cpu))
        print()
        for label in dict.fromkeys(l for l, _ in results):
            mine = statistics.median(r[0] for r in results[(label, "bramblex")])
            for peer in ("nginx", "lighttpd"):
                if (label, peer) in results:
                    theirs = statistics.median(r[0] for r in results[(label, peer)])
                    print("%-28s bramblex/%-8s %5.2fx requests/s" % (label, peer, mine / theirs if theirs else 0))
        if "ssi" in args.cases:
            plain = statistics.median(r[2] for r in results[("plain page c50", "bramblex")])
            shtml = statistics.median(r[2] for r in results[("shtml 3 includes c50", "bramblex")])
            print("%-28s %.1f us CPU per request over the plain page" % ("shtml expansion cost", shtml - plain))
        print("\nresident memory with 100 idle keep-alive connections:")
        for s in servers:
            print("  %-9s %6.1f MiB" % (s.name, idle_rss(s) / 1024))
    finally:
        for s in servers:
            s.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
