#!/usr/bin/env python3
"""Benchmarks bramblex against nginx, lighttpd and h2o on loopback, in one run.

Every server is pinned to CPU 0 and wrk to CPU 1. The machine is noisy, so
the servers are interleaved run by run, each case is repeated (default 3)
and medians are reported, with the server's CPU time per request taken from
/proc/PID/stat before and after each run (wrk itself is the ceiling in
several cases, so CPU per request is the fairer figure).

Cases: static, cgi, ssi, tls (single core; tls: 1 KiB over HTTPS kept
alive, and a full handshake for every request, every server with the same
P-256 certificate); both (every server on both cores,
two workers for the peers, wrk sharing the machine); latency (p99 of 1 KiB
requests over 1000 busy connections, wrk --latency); memory (resident
memory and threads with 100, 1000 and 10,000 idle keep-alive connections).
The ratios (bramblex over the best peer) are printed and drawn as a chart.
With --baseline OTHER_BUILD an earlier build runs beside the current one as
"before", interleaved like the peers, and bramblex/before is printed too:
a change's effect measured in one run rather than across two.

    bench/run.py [--build build] [--baseline build-before] [--repeat 3] [--duration 5]
                 [--cases static,cgi,ssi,tls,both,latency,memory] [--idle 100,1000,10000]
                 [--chart bench/results.png]
"""
import argparse
import json
import os
import pwd
import re
import resource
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


def status_total(pids, field):
    total = 0
    for pid in pids:
        try:
            with open("/proc/%d/status" % pid) as f:
                for line in f:
                    if line.startswith(field + ":"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


def rss_kib(pids):
    return status_total(pids, "VmRSS")


def thread_count(pids):
    return status_total(pids, "Threads")


def raise_descriptor_limit():
    """The memory case holds 10,000 connections: both ends live on this machine."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    want = 65536
    try:
        resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, want), max(hard, want)))
    except (ValueError, OSError):
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))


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
    # cpus: the CPUs the server may run on; workers: its processes or threads.
    def __init__(self, name, workdir, docroot, cpus="0", workers=1):
        self.name, self.workdir, self.docroot = name, workdir, docroot
        self.cpus, self.workers = cpus, workers
        self.dir = os.path.join(workdir, "%s-%s" % (name, cpus.replace(",", "")))
        self.port = free_port()
        self.tls_port = free_port()  # the same documents over HTTPS
        self.tls = None  # (certificate chain, key) when the run has TLS cases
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
        build = getattr(self, "build", None) or build  # "before" brings its own
        d = self.dir
        os.makedirs(d, exist_ok=True)
        with open(os.path.join(d, "MIME.cfg"), "w") as f:
            f.write("text/html html shtml\napplication/octet-stream bin\n")
        secure = ""
        if self.tls:
            secure = ('ServerPort2 = ports %d %d\nEnable = byte 3\nTLSCertificate = "%s"\nTLSKey = "%s"\n'
                      % (self.port, self.tls_port, self.tls[0], self.tls[1]))
        with open(os.path.join(d, "Bramblex.tni"), "w") as f:
            f.write('[$SYS]\nServerPort = cardinal %d\n%sMaxClients = cardinal 20000\nMaxClientsPerHost = cardinal 0\nTransLevel = cardinal 0\n'
                    'Domains = list "bench"\n[bench]\nHTMLRoot = "%s"\nCGIDir = "%s/cgi-bin"\nnames = list "*"\n'
                    % (self.port, secure, self.docroot, self.docroot))
        env = dict(os.environ, BRAMBLEX_INSTANCE="bench%d" % self.port)
        self.proc = subprocess.Popen(["taskset", "-c", self.cpus, os.path.join(build, "server", "bramblex"), "-t"],
                                     cwd=d, env=env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        wait_port(self.port)


class Nginx(Server):
    def start(self, build):
        d = self.dir
        os.makedirs(os.path.join(d, "logs"), exist_ok=True)
        conf = os.path.join(d, "nginx.conf")
        # One worker runs without a master; two need one (it only waits).
        master = "on" if self.workers > 1 else "off"
        with open(conf, "w") as f:
            f.write("""worker_processes %(workers)d; daemon off; master_process %(master)s; pid %(d)s/nginx.pid;
worker_rlimit_nofile 65536; error_log %(d)s/logs/error.log crit;
events { worker_connections 20000; }
http { access_log off; sendfile on; tcp_nopush on; keepalive_requests 1000000;
  types { text/html html; application/octet-stream bin; }
  client_body_temp_path %(d)s/body; proxy_temp_path %(d)s/proxy; fastcgi_temp_path %(d)s/fcgi;
  uwsgi_temp_path %(d)s/uwsgi; scgi_temp_path %(d)s/scgi;
  server { listen 127.0.0.1:%(port)d; root %(root)s; }
  %(tls)s }
""" % {"d": d, "port": self.port, "root": self.docroot, "workers": self.workers, "master": master,
       "tls": ("server { listen 127.0.0.1:%d ssl; root %s; ssl_certificate %s; ssl_certificate_key %s;"
               " ssl_protocols TLSv1.2 TLSv1.3; ssl_session_cache shared:SSL:10m; }"
               % (self.tls_port, self.docroot, self.tls[0], self.tls[1])) if self.tls else ""})
        self.proc = subprocess.Popen(["taskset", "-c", self.cpus, "nginx", "-c", conf, "-p", d],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        wait_port(self.port)


class Lighttpd(Server):
    def start(self, build):
        d = self.dir
        os.makedirs(d, exist_ok=True)
        conf = os.path.join(d, "lighttpd.conf")
        with open(conf, "w") as f:
            f.write("""server.document-root = "%(root)s"
server.port = %(port)d
server.bind = "127.0.0.1"
server.modules = ("mod_cgi")
server.max-keep-alive-requests = 1000000
server.max-fds = 65536
server.max-connections = 20000
server.max-worker = %(workers)d
mimetype.assign = (".html" => "text/html", ".bin" => "application/octet-stream")
cgi.assign = (".sh" => "")
""" % {"root": self.docroot, "port": self.port, "workers": self.workers if self.workers > 1 else 0})
            if self.tls:
                f.write('server.modules += ("mod_openssl")\n$SERVER["socket"] == "127.0.0.1:%d" {\n'
                        '  ssl.engine = "enable"\n  ssl.pemfile = "%s"\n  ssl.privkey = "%s"\n}\n'
                        % (self.tls_port, self.tls[0], self.tls[1]))
        self.proc = subprocess.Popen(["taskset", "-c", self.cpus, "lighttpd", "-D", "-f", conf],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        wait_port(self.port)


class H2o(Server):
    def start(self, build):
        d = self.dir
        os.makedirs(d, exist_ok=True)
        conf = os.path.join(d, "h2o.conf")
        tls = ""
        if self.tls:
            tls = ("listen:\n  host: 127.0.0.1\n  port: %d\n  ssl:\n    certificate-file: %s\n    key-file: %s\n"
                   % (self.tls_port, self.tls[0], self.tls[1]))
        with open(conf, "w") as f:
            f.write(tls + """listen:
  host: 127.0.0.1
  port: %(port)d
num-threads: %(workers)d
max-connections: 20000
http1-request-timeout: 120
user: %(user)s
file.mime.addtypes:
  text/html: .html
  application/octet-stream: .bin
hosts:
  default:
    paths:
      /:
        file.dir: %(root)s
""" % {"port": self.port, "root": self.docroot, "workers": self.workers,
       "user": pwd.getpwuid(os.getuid()).pw_name})  # as root it would become nobody, who cannot read the files
        self.proc = subprocess.Popen(["taskset", "-c", self.cpus, "h2o", "-c", conf],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        wait_port(self.port)


WRK_REQ = re.compile(r"Requests/sec:\s+([\d.]+)")
WRK_TRANSFER = re.compile(r"Transfer/sec:\s+([\d.]+)([KMG]?B)")
WRK_TOTAL = re.compile(r"(\d+) requests in")


WRK_P99 = re.compile(r"^\s+99%\s+([\d.]+)(us|ms|s)\s*$", re.M)


def run_wrk(server, path, connections, duration, close, cpus="1", threads=1, latency=False, tls=False):
    """requests/s, MB/s, server CPU us per request, p99 in ms (latency only)."""
    args = ["taskset", "-c", cpus, "wrk", "-t%d" % threads, "-c%d" % connections, "-d%ds" % duration]
    if close:
        args += ["-H", "Connection: close"]
    if latency:
        args.append("--latency")
    if tls:
        args.append("https://127.0.0.1:%d%s" % (server.tls_port, path))
    else:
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
    p99 = float("nan")
    m = WRK_P99.search(out)
    if m:
        p99 = float(m.group(1)) * {"us": 1e-3, "ms": 1, "s": 1e3}[m.group(2)]
    return rps, mbs, cpu_us, p99


def idle_memory(server, count):
    """Resident KiB and threads with count keep-alive connections idle after
    one request each, and how many of them were refused or never answered."""
    socks, refused = [], 0
    for _ in range(count):
        try:
            s = socket.create_connection(("127.0.0.1", server.port), timeout=10)
            s.sendall(b"GET /1k.html HTTP/1.1\r\nHost: bench\r\n\r\n")
            socks.append(s)
        except OSError:
            refused += 1
    for s in socks:
        try:
            s.settimeout(10)
            if not s.recv(4096):
                refused += 1
        except OSError:
            refused += 1
    time.sleep(0.5)
    pids = server.pids()
    rss, threads = rss_kib(pids), thread_count(pids)
    for s in socks:
        s.close()
    time.sleep(1)  # the server lets go of them before the next case
    return rss, threads, refused


CASES = {
    "static": [("1 KiB keep-alive c50", "/1k.html", 50, False),
               ("1 KiB new connection c50", "/1k.html", 50, True),
               ("100 KiB keep-alive c50", "/100k.bin", 50, False),
               ("10 MiB keep-alive c10", "/10m.bin", 10, False)],
    "cgi": [("CGI small script c10", "/cgi-bin/small.sh", 10, False)],
    "ssi": [("plain page c50", "/page.html", 50, False), ("shtml 3 includes c50", "/page.shtml", 50, False)],
    "tls": [("TLS 1 KiB keep-alive c50", "/1k.html", 50, False),
            ("TLS full handshake each c50", "/1k.html", 50, True)],
    "both": [("both cores: 1 KiB keep-alive c100", "/1k.html", 100, False)],
    "latency": [("p99 ms, 1 KiB c1000", "/1k.html", 1000, False)],
}
PEERS = ("nginx", "lighttpd", "h2o")
OURS = ("bramblex", "before")
SERVER_CLASSES = {"bramblex": Bramblex, "before": Bramblex, "nginx": Nginx, "lighttpd": Lighttpd, "h2o": H2o}


def make_certificate(work):
    """One P-256 certificate and key that every server presents."""
    chain, key = os.path.join(work, "bench.pem"), os.path.join(work, "bench.key")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                    "-keyout", key, "-out", chain, "-days", "2", "-subj", "/CN=127.0.0.1",
                    "-addext", "subjectAltName=IP:127.0.0.1"], check=True, capture_output=True)
    return chain, key


def start_servers(names, work, docroot, build, cpus, workers, baseline=None, tls=None):
    servers = []
    for name in names:
        server = SERVER_CLASSES[name](name, work, docroot, cpus, 1 if name in OURS else workers)
        server.tls = tls
        if name == "before":
            server.build = baseline
        server.start(build)
        servers.append(server)
    return servers


def run_group(group, servers, args, results):
    for label, path, conns, close in CASES[group]:
        print("== %s" % label, file=sys.stderr, flush=True)
        peers = servers
        if group == "ssi":
            peers = [s for s in servers if s.name in OURS]
        elif group == "cgi":
            peers = [s for s in servers if s.name in OURS + ("lighttpd",)]  # nginx and h2o run no CGI here
        for _ in range(args.repeat):
            for s in peers:  # interleaved run by run
                if group == "both":
                    run = run_wrk(s, path, conns, args.duration, close, cpus="0,1", threads=2)
                elif group == "latency":
                    run = run_wrk(s, path, conns, args.duration, close, latency=True)
                elif group == "tls":
                    run = run_wrk(s, path, conns, args.duration, close, tls=True)
                else:
                    run = run_wrk(s, path, conns, args.duration, close)
                results.setdefault((label, s.name), []).append(run)


def ratios(results):
    """(label, bramblex / best peer, best peer's name); lower is better for latency."""
    out = []
    for label in dict.fromkeys(l for l, _ in results):
        if (label, "bramblex") not in results:
            continue
        latency = label.startswith("p99")
        index = 3 if latency else 0
        mine = statistics.median(r[index] for r in results[(label, "bramblex")])
        best, best_name = None, None
        for peer in PEERS:
            if (label, peer) in results:
                theirs = statistics.median(r[index] for r in results[(label, peer)])
                if best is None or (theirs < best if latency else theirs > best):
                    best, best_name = theirs, peer
        if best:
            # Above 1 is better in both: requests/s over the peer's, the peer's p99 over ours.
            out.append((label, (best / mine if mine else 0) if latency else mine / best, best_name))
    return out


def baseline_ratios(results):
    """(label, bramblex / before) for every case both ran; above 1 is better."""
    out = []
    for label in dict.fromkeys(l for l, _ in results):
        if (label, "bramblex") in results and (label, "before") in results:
            index = 3 if label.startswith("p99") else 0
            mine = statistics.median(r[index] for r in results[(label, "bramblex")])
            theirs = statistics.median(r[index] for r in results[(label, "before")])
            if mine and theirs:
                out.append((label, theirs / mine if index == 3 else mine / theirs))
    return out


def draw_chart(rows, memory, path):
    data = [[r[0], r[1]] for r in rows] + [["memory, %d idle" % n, m] for n, m in memory]
    with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as f:
        json.dump(data, f)
    # Debian's python3 has python3-matplotlib, whichever python3 runs this.
    python = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable
    try:
        if subprocess.run([python, os.path.join(HERE, "chart.py"), f.name, path]).returncode == 0:
            print("chart: %s" % path)
        else:
            print("no chart: python3-matplotlib is missing")
    finally:
        os.unlink(f.name)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--duration", type=int, default=5)
    ap.add_argument("--cases", default="static,cgi,ssi,tls,both,latency,memory")
    ap.add_argument("--idle", default="100,1000,10000", help="idle connection counts of the memory case")
    ap.add_argument("--chart", default=os.path.join(HERE, "results.png"))
    ap.add_argument("--servers", default="bramblex,nginx,lighttpd,h2o")
    ap.add_argument("--baseline", help="an earlier build directory, run beside --build as \"before\"")
    args = ap.parse_args()
    baseline = None
    if args.baseline:
        baseline = os.path.abspath(args.baseline)
        if not os.access(os.path.join(baseline, "server", "bramblex"), os.X_OK):
            sys.exit("no server/bramblex in %s" % baseline)
    # The peers come with the benchmark, never with the build or the tests;
    # the script disables the services their packages would start.
    if subprocess.run([os.path.join(ROOT, "scripts", "install-deps.sh"), "bench"]).returncode != 0:
        sys.exit("could not install the benchmark's peers")
    for tool in ("wrk", "nginx", "lighttpd", "h2o", "taskset"):
        if not shutil.which(tool):
            sys.exit("missing %s: run scripts/install-deps.sh bench" % tool)
    raise_descriptor_limit()

    work = tempfile.mkdtemp(prefix="bramblex-bench-")
    docroot = os.path.join(work, "htdocs")
    make_docroot(docroot)
    build = os.path.abspath(args.build)
    names = args.servers.split(",")
    if baseline and "before" not in names:
        names.insert(1, "before")
    groups = args.cases.split(",")
    results, memory_rows, memory_ratios = {}, [], []
    servers = []
    try:
        tls = make_certificate(work) if "tls" in groups else None
        servers = start_servers(names, work, docroot, build, "0", 1, baseline, tls)
        for group in groups:
            if group in ("static", "cgi", "ssi", "tls", "latency"):
                run_group(group, servers, args, results)
        if "memory" in groups:
            for count in [int(n) for n in args.idle.split(",")]:
                print("== memory, %d idle connections" % count, file=sys.stderr, flush=True)
                row = {}
                for s in servers:
                    row[s.name] = idle_memory(s, count)
                memory_rows.append((count, row))
        for s in servers:
            s.stop()
        servers = []
        if "both" in groups:
            servers = start_servers(names, work, docroot, build, "0,1", 2, baseline)
            run_group("both", servers, args, results)
    finally:
        for s in servers:
            s.stop()
        shutil.rmtree(work, ignore_errors=True)

    print("\n%-36s %-9s %12s %10s %14s %9s" % ("case", "server", "requests/s", "MB/s", "CPU us/request", "p99 ms"))
    for (label, name), runs in results.items():
        rps = statistics.median(r[0] for r in runs)
        mbs = statistics.median(r[1] for r in runs)
        cpu = statistics.median(r[2] for r in runs)
        p99 = statistics.median(r[3] for r in runs)
        print("%-36s %-9s %12.0f %10.1f %14.1f %9.2f" % (label, name, rps, mbs, cpu, p99))
    print()
    rows = ratios(results)
    for label, ratio, peer in rows:
        what = "p99 (peer's over ours)" if label.startswith("p99") else "requests/s"
        print("%-36s bramblex/best (%s) %5.2fx %s" % (label, peer, ratio, what))
    for label, ratio in baseline_ratios(results):
        print("%-36s bramblex/before    %5.2fx" % (label, ratio))
    if ("shtml 3 includes c50", "bramblex") in results and ("plain page c50", "bramblex") in results:
        plain = statistics.median(r[2] for r in results[("plain page c50", "bramblex")])
        shtml = statistics.median(r[2] for r in results[("shtml 3 includes c50", "bramblex")])
        print("%-36s %.1f us CPU per request over the plain page" % ("shtml expansion cost", shtml - plain))
    if memory_rows:
        print("\nresident memory and threads with idle keep-alive connections (refused or unanswered):")
        for count, row in memory_rows:
            for name, (rss, threads, refused) in row.items():
                print("  %6d  %-9s %7.1f MiB %6d threads %6d refused" % (count, name, rss / 1024, threads, refused))
            peers = [row[p][0] for p in PEERS if p in row]
            if "bramblex" in row and peers:
                # Above 1 is better: the leanest peer's memory over ours.
                memory_ratios.append((count, min(peers) / row["bramblex"][0] if row["bramblex"][0] else 0))
    if args.chart and (rows or memory_ratios):
        draw_chart(rows, memory_ratios, args.chart)


if __name__ == "__main__":
    main()
