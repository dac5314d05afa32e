"""Helpers for running the server the way a service manager or a deploy
script does: no terminal, standard error collected, exit status checked;
and for waiting on the server's named events from Python."""
import ctypes
import ctypes.util
import os
import pwd
import shutil
import subprocess
import time

from harness import BRAMBLEX, BRAMBLEXCTL

SHM = "/dev/shm"


def is_root():
    return os.geteuid() == 0


def have_setpriv():
    return shutil.which("setpriv") is not None


def nobody():
    """(uid, gid) of the user 'nobody'."""
    entry = pwd.getpwnam("nobody")
    return entry.pw_uid, entry.pw_gid


def as_nobody(argv):
    """argv run as nobody (only for root)."""
    uid, gid = nobody()
    return ["setpriv", "--reuid=%d" % uid, "--regid=%d" % gid, "--clear-groups"] + list(argv)


def run_detached(directory, args, instance, timeout=20, env=None, prefix=()):
    """The server without a terminal, as a service manager starts it; waits
    for it to end. Returns CompletedProcess (stdout, stderr as text)."""
    e = dict(os.environ)
    e["BRAMBLEX_INSTANCE"] = instance
    e.update(env or {})
    return subprocess.run(list(prefix) + [BRAMBLEX] + list(args), cwd=directory, env=e, stdin=subprocess.DEVNULL,
                          capture_output=True, text=True, timeout=timeout)


def ctl(instance, *args, cwd=None, timeout=30, prefix=()):
    e = dict(os.environ)
    e["BRAMBLEX_INSTANCE"] = instance
    return subprocess.run(list(prefix) + [BRAMBLEXCTL] + list(args), cwd=cwd, env=e, capture_output=True,
                          text=True, timeout=timeout)


def event_file(instance, name):
    return os.path.join(SHM, "sem.BRAMBLEX.%s.%s" % (name, instance))


class NamedEvent:
    """A waiter on one of the server's events, opened before it is posted."""

    def __init__(self, instance, name):
        self.libc = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)
        self.libc.sem_open.restype = ctypes.c_void_p
        self.libc.sem_open.argtypes = [ctypes.c_char_p, ctypes.c_int]
        self.libc.sem_trywait.argtypes = [ctypes.c_void_p]
        self.libc.sem_close.argtypes = [ctypes.c_void_p]
        self.sem = self.libc.sem_open(("/BRAMBLEX.%s.%s" % (name, instance)).encode(), 0)
        if self.sem in (None, 0, ctypes.c_void_p(-1).value):
            raise OSError(ctypes.get_errno(), "sem_open %s" % name)

    def wait(self, timeout):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if self.libc.sem_trywait(self.sem) == 0:
                return True
            time.sleep(0.02)
        return False

    def close(self):
        self.libc.sem_close(self.sem)
