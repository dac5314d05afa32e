#!/usr/bin/python3
# One test CGI program; its query string (or, without one, the
# Accept-Language header) picks the behaviour:
#   hello            "Content-Type: text/plain", empty line, "hello"
#   html100          text/html and a body of exactly 100 bytes
#   env              every environment entry, one a line (duplicates too)
#   echo             the request body back
#   postlen          "length=N" of the body read to its end
#   chatty&n=N       N bytes of output before reading the body, then postlen
#   noread           answers without reading its input
#   noblank          header lines without the closing empty line
#   lfonly           header section ended by LF alone
#   nothing          no output at all
#   large&n=N        N bytes of body
#   tag&t=X&n=N      N lines "X <index>" (for parallel runs)
#   trickle&n=N&d=S  N lines "line <index>", one every S seconds
#   forever          a header, then sleeps for ever
#   fork             starts a sleeping child that keeps the output open
#   process          facts about how it was started
#   ids              the user and group ids it runs with
#   sleep&s=N        a header, then N seconds of nothing, then "slept"
import os
import sys
import time

out = sys.stdout.buffer


def query():
    # Several QUERY_STRING entries can come (one per program of an .shtml
    # page); the newest, the last one, is this run's own.
    # Without a query the Accept-Language header picks the mode.
    q = os.environ.get("HTTP_ACCEPT_LANGUAGE", "")
    with open("/proc/self/environ", "rb") as f:
        for entry in f.read().split(b"\0"):
            if entry.startswith(b"QUERY_STRING="):
                q = entry[13:].decode()
    parts = q.split("&")
    args = dict(p.split("=", 1) for p in parts[1:] if "=" in p)
    return parts[0], args


def head(kind="text/plain"):
    out.write(b"Content-Type: " + kind.encode() + b"\r\n\r\n")


def read_body():
    return sys.stdin.buffer.read()


mode, args = query()
if mode == "hello":
    head()
    out.write(b"hello")
elif mode == "html100":
    head("text/html")
    out.write(b"<p>" + b"x" * 93 + b"</p>")
elif mode == "env":
    head()
    with open("/proc/self/environ", "rb") as f:
        for entry in f.read().split(b"\0"):
            if entry:
                out.write(entry + b"\n")
elif mode == "echo":
    head("application/octet-stream")
    out.write(read_body())
elif mode == "postlen":
    head()
    out.write(b"length=%d\n" % len(read_body()))
elif mode == "chatty":
    head()
    n = int(args.get("n", "1000000"))
    out.write(b"c" * n + b"\n")
    out.flush()
    out.write(b"length=%d\n" % len(read_body()))
elif mode == "noread":
    head()
    out.write(b"ok\n")
elif mode == "noblank":
    out.write(b"Line one\r\nLine two\r\n")
elif mode == "lfonly":
    out.write(b"Content-Type: text/plain\n\nbody\n")
elif mode == "nothing":
    pass
elif mode == "large":
    head("application/octet-stream")
    n = int(args.get("n", "100000"))
    block = bytes(range(256)) * 64
    while n > 0:
        out.write(block[:min(n, len(block))])
        n -= min(n, len(block))
elif mode == "tag":
    head()
    tag = args.get("t", "x").encode()
    for i in range(int(args.get("n", "1000"))):
        out.write(b"%s %d\n" % (tag, i))
elif mode == "trickle":
    head()
    out.flush()
    for i in range(int(args.get("n", "5"))):
        time.sleep(float(args.get("d", "1")))
        out.write(b"line %d\n" % i)
        out.flush()
elif mode == "forever":
    head()
    out.write(b"started %d\n" % os.getpid())
    out.flush()
    while True:
        time.sleep(1)
elif mode == "fork":
    head()
    child = os.fork()
    if child == 0:
        time.sleep(3600)  # keeps the output pipe open
        os._exit(0)
    out.write(b"child=%d\n" % child)
elif mode == "process":
    head()
    status = {}
    with open("/proc/self/status") as f:
        for line in f:
            key, _, value = line.partition(":")
            status[key] = value.strip()
    out.write(b"stdin=%s\n" % os.readlink("/proc/self/fd/0").encode())
    fds = sorted(int(fd) for fd in os.listdir("/proc/self/fd"))
    # the listing itself holds one descriptor open
    out.write(b"fds=%s\n" % ",".join(str(fd) for fd in fds[:3]).encode())
    out.write(b"extra=%d\n" % (len(fds) - 4))
    out.write(b"pgid_is_pid=%d\n" % int(os.getpgid(0) == os.getpid()))
    out.write(b"sigblk=%s\n" % status["SigBlk"].encode())
    out.write(b"sigign=%s\n" % status["SigIgn"].encode())
    out.write(b"cwd=%s\n" % os.getcwd().encode())
elif mode == "ids":
    head()
    out.write(b"uid=%d euid=%d gid=%d groups=%s\n" % (os.getuid(), os.geteuid(), os.getgid(),
                                                     ",".join(str(g) for g in os.getgroups()).encode()))
elif mode == "sleep":
    head()
    out.flush()
    time.sleep(float(args.get("s", "1")))
    out.write(b"slept\n")
else:
    head()
    out.write(b"unknown mode\n")
out.flush()
