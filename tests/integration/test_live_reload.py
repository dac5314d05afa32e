"""Reloads while the server is busy: no request is lost or answered from a
half-built table, and a configuration being rewritten is read whole."""
import http.client
import os
import threading
import time
import unittest

from harness import ServerTestCase

RELOAD = "Reloading the INI data"


def config_for(server, root):
    return {"$SYS": {"ServerPort": server.port, "MaxClients": 50, "Timeout": 30, "Domains": ["site"]},
            "site": {"HTMLRoot": root, "names": ["*"]}}


class LiveReload(ServerTestCase):
    def make_site(self):
        s = self.make_server(config={"$SYS": {}})
        s.write_file("old/index.html", "old table\n")
        s.write_file("new/index.html", "new table\n")
        s.write_config(config_for(s, "old"))
        return s.start()

    def test_requests_during_repeated_reloads_come_from_the_old_or_the_new_table(self):
        s = self.make_site()
        stop = threading.Event()
        answers, failures = [], []

        def client():
            conn = http.client.HTTPConnection("127.0.0.1", s.port, timeout=10)
            while not stop.is_set():
                try:
                    conn.request("GET", "/", headers={"Host": "anything"})
                    r = conn.getresponse()
                    answers.append((r.status, r.read()))
                except Exception as e:  # a lost request is a failure
                    failures.append(repr(e))
                    conn.close()
                    conn = http.client.HTTPConnection("127.0.0.1", s.port, timeout=10)
            conn.close()

        threads = [threading.Thread(target=client) for _ in range(4)]
        for t in threads:
            t.start()
        # Swap the table back and forth, rewriting the file while reloads run.
        for i in range(20):
            s.write_config(config_for(s, "new" if i % 2 == 0 else "old"))
            s.ctl("reload")
            time.sleep(0.1)
        stop.set()
        for t in threads:
            t.join(30)
        self.assertEqual(failures, [])
        self.assertGreater(len(answers), 50)
        bodies = {body for status, body in answers}
        self.assertTrue(all(status == 200 for status, _ in answers), {st for st, _ in answers})
        self.assertLessEqual(bodies, {b"old table\n", b"new table\n"})
        self.assertIn(RELOAD, s.screen_text())

    def test_file_rewritten_by_another_program_during_reloads_is_read_whole(self):
        s = self.make_site()
        stop = threading.Event()

        def writer():
            i = 0
            while not stop.is_set():
                root = "new" if i % 2 == 0 else "old"
                s.ctl("config", "Bramblex.tni", "set", "site", "HTMLRoot", "--string", root)
                i += 1

        t = threading.Thread(target=writer)
        t.start()
        try:
            for _ in range(15):
                s.ctl("reload")
                time.sleep(0.05)
        finally:
            stop.set()
            t.join(30)
        s.ctl("reload")
        conn = http.client.HTTPConnection("127.0.0.1", s.port, timeout=10)
        conn.request("GET", "/?after-the-reloads")
        r = conn.getresponse()
        self.assertEqual(r.status, 200)
        self.assertIn(r.read(), (b"old table\n", b"new table\n"))
        conn.close()
        # Logged after every reload's outcome: the screen has shown them all.
        s.wait_for("< GET /?after-the-reloads HTTP/1.1")
        self.assertNotIn("not valid", s.screen_text())

    def test_each_request_sees_one_version_of_the_file(self):
        # Version n names its own document root and its own common log: a
        # request answered from one version and logged through another would
        # put a line in the wrong log.
        s = self.make_server(config={"$SYS": {}})
        versions = 12

        def version(n):
            return {"$SYS": {"ServerPort": s.port, "MaxClients": 50, "Timeout": 30, "Domains": ["site"],
                             "EnableCommonLog": True, "CommonLogName": "common-%d.log" % n},
                    "site": {"HTMLRoot": "v%d" % n, "names": ["*"]}}

        for n in range(versions):
            s.write_file("v%d/index.html" % n, "version %d\n" % n)
        s.write_config(version(0))
        s.start()
        stop = threading.Event()
        answers, failures = [], []
        lock = threading.Lock()

        def client():
            conn = http.client.HTTPConnection("127.0.0.1", s.port, timeout=10)
            while not stop.is_set():
                try:
                    conn.request("GET", "/")
                    r = conn.getresponse()
                    body = r.read()
                    with lock:
                        answers.append((r.status, body))
                except Exception as e:
                    failures.append(repr(e))
                    conn.close()
                    conn = http.client.HTTPConnection("127.0.0.1", s.port, timeout=10)
            conn.close()

        def rewriter():
            n = 0
            while not stop.is_set():
                n = n % (versions - 1) + 1
                s.write_config(version(n))

        threads = [threading.Thread(target=client) for _ in range(3)] + [threading.Thread(target=rewriter)]
        for t in threads:
            t.start()
        try:
            for _ in range(25):
                s.ctl("reload")
        finally:
            stop.set()
            for t in threads:
                t.join(30)
        s.stop()  # every line written: a line follows its response
        self.assertEqual(failures, [])
        self.assertTrue(all(status == 200 for status, _ in answers), {st for st, _ in answers})
        for n in range(versions):
            served = sum(1 for _, body in answers if body == b"version %d\n" % n)
            log = s.path("common-%d.log" % n)
            logged = 0
            if os.path.exists(log):
                with open(log, "rb") as f:
                    logged = f.read().count(b'"GET / HTTP/1.1" 200')
            self.assertEqual(served, logged, "version %d" % n)
        self.assertGreater(len(answers), 20)

    def test_bramblexctl_set_and_reload_change_what_an_open_connection_gets(self):
        s = self.make_site()
        conn = http.client.HTTPConnection("127.0.0.1", s.port, timeout=10)
        conn.request("GET", "/")
        self.assertEqual(conn.getresponse().read(), b"old table\n")
        s.ctl("config", "Bramblex.tni", "set", "site", "HTMLRoot", "--string", "new")
        s.ctl("reload")
        s.wait_for(RELOAD)
        deadline = time.time() + 5
        body = b""
        while time.time() < deadline:
            conn.request("GET", "/")  # the same connection: not dropped by the reload
            body = conn.getresponse().read()
            if body == b"new table\n":
                break
            time.sleep(0.1)
        self.assertEqual(body, b"new table\n")
        conn.close()


    def test_mime_types_follow_a_reload_while_requests_run(self):
        s = self.make_site()
        s.write_file("old/page.ver", "page\n")

        def write_mime(n):
            tmp = s.path("MIME.cfg.new")
            with open(tmp, "w") as f:
                f.write("text/html html\ntype/v%d ver\n" % n)
            os.replace(tmp, s.path("MIME.cfg"))

        def content_type():
            conn = http.client.HTTPConnection("127.0.0.1", s.port, timeout=10)
            conn.request("GET", "/page.ver")
            r = conn.getresponse()
            r.read()
            conn.close()
            return r.status, r.getheader("Content-Type")

        # The start-up table has no type for ".ver".
        self.assertEqual(content_type(), (200, None))
        stop = threading.Event()
        answers, failures = [], []
        lock = threading.Lock()

        def client():
            while not stop.is_set():
                try:
                    answer = content_type()
                    with lock:
                        answers.append(answer)
                except Exception as e:  # a lost request is a failure
                    failures.append(repr(e))

        write_mime(1)
        s.ctl("reload")
        threads = [threading.Thread(target=client) for _ in range(3)]
        for t in threads:
            t.start()
        try:
            for n in range(2, 12):
                write_mime(n)
                s.ctl("reload")
        finally:
            stop.set()
            for t in threads:
                t.join(30)
        self.assertEqual(failures, [])
        self.assertGreater(len(answers), 10)
        self.assertLessEqual({a for a in answers}, {(200, "type/v%d" % n) for n in range(1, 12)})
        self.assertEqual(content_type(), (200, "type/v11"))

        # A MIME.cfg that cannot be read keeps the running types.
        os.remove(s.path("MIME.cfg"))
        os.mkdir(s.path("MIME.cfg"))
        s.ctl("reload")
        s.wait_for("Cannot read MIME.cfg (not a regular file), keeping the running MIME types")
        self.assertEqual(content_type(), (200, "type/v11"))


if __name__ == "__main__":
    unittest.main()
