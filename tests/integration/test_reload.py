"""Live reconfiguration through the UPDATED event and SIGHUP."""
import ctypes
import os
import signal
import socket
import time
import unittest

from harness import ServerTestCase, free_port

RELOAD = "Reloading the INI data"


def post_updated_directly(instance, times):
    """Posts the raw semaphore several times in a row, as fast as possible."""
    libc = ctypes.CDLL(None, use_errno=True)
    libc.sem_open.restype = ctypes.c_void_p
    libc.sem_open.argtypes = [ctypes.c_char_p, ctypes.c_int]
    libc.sem_post.argtypes = [ctypes.c_void_p]
    libc.sem_close.argtypes = [ctypes.c_void_p]
    sem = libc.sem_open(("/BRAMBLEX.UPDATED." + instance).encode(), 0)
    if not sem or sem == ctypes.c_void_p(-1).value:
        raise AssertionError("cannot open the UPDATED event")
    for _ in range(times):
        libc.sem_post(sem)
    libc.sem_close(sem)


class Reload(ServerTestCase):
    def test_bramblexctl_reload_rereads_the_settings(self):
        s = self.make_server(config={"$SYS": {}}).start()
        s.ctl("reload")
        s.wait_for(RELOAD)
        self.assertTrue(any(m.startswith("INImon") and RELOAD in m for m in s.messages()), s.messages())

    def test_sighup_reloads(self):
        s = self.make_server(config={"$SYS": {}}).start()
        s.signal(signal.SIGHUP)
        s.wait_for(RELOAD)

    def test_quick_posts_merge(self):
        s = self.make_server(config={"$SYS": {}}).start()
        post_updated_directly(s.instance, 3)
        s.wait_for(RELOAD)
        time.sleep(1.0)
        self.assertIn(s.screen_text().count(RELOAD), (1, 2))

    def test_lowered_max_clients_ends_no_session(self):
        s = self.make_server(config={"$SYS": {"MaxClients": 3, "Timeout": 30}}).start()
        first, second = s.connect(), s.connect()
        s.wait_for("New client", count=2)
        s.write_config({"$SYS": {"ServerPort": s.port, "MaxClients": 1, "Timeout": 30}})
        s.ctl("reload", "--wait", "30")
        s.wait_for(RELOAD)
        with s.connect():
            s.wait_for("Too many simultaneous clients")
        for c in (first, second):
            c.setblocking(False)
            with self.assertRaises(BlockingIOError):  # still open, nothing sent
                c.recv(10)
            c.close()
        self.assertNotIn("Timed out", s.screen_text())

    def test_changed_port_does_not_move_the_listener(self):
        s = self.make_server(config={"$SYS": {}}).start()
        other = free_port()
        s.write_config({"$SYS": {"ServerPort": other}})
        s.ctl("reload", "--wait", "30")
        s.wait_for(RELOAD)
        with s.connect():
            s.wait_for("New client")
        with self.assertRaises(ConnectionRefusedError):
            socket.create_connection(("127.0.0.1", other), timeout=3).close()


if __name__ == "__main__":
    unittest.main()
