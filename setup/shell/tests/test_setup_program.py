"""The real bramblex-setup: --help, no display, Qt's own options kept apart
from the letters, and under Xvfb the opening window (English and German) and
GO (local) reaching the notebook in a copy of the example site."""
import os
import pathlib
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

BUILD = pathlib.Path(os.environ.get("BX_BUILD_DIR", "build"))
SOURCE = pathlib.Path(os.environ.get("BX_SOURCE_DIR", "."))
SETUP = BUILD / "setup" / "bramblex-setup"
CTL = BUILD / "tools" / "bramblexctl" / "bramblexctl"
NO_DISPLAY = "no display: set DISPLAY or use -platform offscreen\n"
WAIT_SECONDS = 60


def clean_env(**extra):
    env = {k: v for k, v in os.environ.items()
           if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
    env.update(extra)
    return env


def wait_for(predicate, seconds=WAIT_SECONDS):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        value = predicate()
        if value:
            return value
        time.sleep(0.1)
    return predicate()


class Base(unittest.TestCase):
    def setUp(self):
        self.dir = pathlib.Path(tempfile.mkdtemp(prefix="bx-setup-"))
        self.procs = []

    def tearDown(self):
        for proc in self.procs:
            if proc.poll() is None:
                proc.send_signal(signal.SIGTERM)
                try:
                    proc.wait(5)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
        sanitizer = [line for proc in self.procs for line in self.output(proc).splitlines()
                     if "Sanitizer" in line or "runtime error:" in line]
        shutil.rmtree(self.dir, ignore_errors=True)
        self.assertEqual(sanitizer, [])

    def start(self, args, env, cwd=None):
        log = self.dir / f"setup-{len(self.procs)}.log"
        with open(log, "w") as out:
            proc = subprocess.Popen([str(SETUP)] + args, cwd=cwd or self.dir, env=env,
                                    stdout=out, stderr=subprocess.STDOUT)
        proc.log = log
        self.procs.append(proc)
        return proc

    def output(self, proc):
        return proc.log.read_text(errors="replace")


class Program(Base):
    def test_help(self):
        result = subprocess.run([str(SETUP), "--help"], env=clean_env(), capture_output=True,
                                text=True, timeout=WAIT_SECONDS)
        self.assertEqual(result.returncode, 0)
        for letter in "LRGIT":
            self.assertIn(f"  {letter}  ", result.stdout)

    def test_no_display(self):
        # Nothing to connect to: our line alone. A display that is named but
        # does not answer: Qt's reason (which names it) before our line.
        cases = {"nothing set": (clean_env(), None),
                 "xcb asked without DISPLAY": (clean_env(QT_QPA_PLATFORM="xcb"), None),
                 "DISPLAY without a server": (clean_env(DISPLAY=":987"), ":987")}
        for name, (env, named) in cases.items():
            with self.subTest(name):
                result = subprocess.run([str(SETUP)], cwd=self.dir, env=env, capture_output=True,
                                        text=True, timeout=WAIT_SECONDS)
                self.assertEqual(result.returncode, 1)
                if named is None:
                    self.assertEqual(result.stderr, NO_DISPLAY)
                else:
                    self.assertTrue(result.stderr.endswith(NO_DISPLAY), result.stderr)
                    self.assertIn(named, result.stderr.removesuffix(NO_DISPLAY))
                self.assertNotIn("Reinstalling", result.stderr)
                self.assertFalse((self.dir / "Setup.ini").exists())

    def test_qt_options_are_not_letters(self):
        # "-platform offscreen" holds t and r: read as letters they would pick
        # the TNI form and connect to the stored remote service.
        proc = self.start(["-platform", "offscreen"], clean_env())
        self.assertTrue(wait_for(lambda: (self.dir / "Setup.ini").exists()))
        time.sleep(0.5)
        self.assertIsNone(proc.poll())
        self.assertFalse((self.dir / "Setup.tni").exists())
        self.assertFalse((self.dir / "Bramblex.tni").exists())
        # Only GO for local editing creates the configuration file.
        self.assertFalse((self.dir / "Bramblex.ini").exists())


@unittest.skipUnless(shutil.which("Xvfb") and shutil.which("xwininfo"), "needs Xvfb and xwininfo")
class UnderXvfb(Base):
    def setUp(self):
        super().setUp()
        read, write = os.pipe()
        # -noreset: the server resets when its last client leaves (each
        # xwininfo, the program before), and a connection made during a reset
        # fails: under load the program then found no display.
        self.xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1024x768x24",
                                      "-nolisten", "tcp", "-noreset"], pass_fds=[write],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as pipe:
            number = pipe.readline().strip()
        self.assertTrue(number, "Xvfb did not start")
        self.display = ":" + number
        self.site = self.dir / "site"
        shutil.copytree(SOURCE / "examples" / "site", self.site)

    def tearDown(self):
        super().tearDown()
        self.xvfb.terminate()
        self.xvfb.wait(10)

    def window_titles(self):
        out = subprocess.run(["xwininfo", "-root", "-tree"], env=clean_env(DISPLAY=self.display),
                             capture_output=True, text=True, timeout=WAIT_SECONDS).stdout
        return out

    def set_language(self, code):
        subprocess.run([str(CTL), "config", str(self.site / "Setup.tni"), "set", "Setup", "Language",
                        "--string", code], check=True, capture_output=True, timeout=WAIT_SECONDS)

    def test_opening_window_in_english_and_german(self):
        for code, title in (("en", '"Bramblex setup"'), ("de", '"Bramblex einrichten"')):
            with self.subTest(code):
                self.set_language(code)
                proc = self.start([], clean_env(DISPLAY=self.display), cwd=self.site)
                self.assertTrue(wait_for(lambda: title in self.window_titles()),
                                self.window_titles() + self.output(proc))
                proc.send_signal(signal.SIGTERM)
                proc.wait(WAIT_SECONDS)

    def test_go_local_reaches_the_notebook(self):
        proc = self.start(["l"], clean_env(DISPLAY=self.display), cwd=self.site)
        # The example site is in the TNI form: the notebook's title names the file it edits.
        found = wait_for(lambda: "configuration      %s" % (self.site / "Bramblex.tni") in self.window_titles())
        self.assertIsNone(proc.poll(), self.output(proc))
        self.assertTrue(found, self.window_titles() + self.output(proc))
        self.assertTrue((self.site / "Setup.tni").exists())


if __name__ == "__main__":
    unittest.main()
