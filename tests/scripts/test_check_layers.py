"""scripts/check-layers.py against small trees made for each case."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "check-layers.py")


class CheckLayers(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="bx-layers-")
        self.addCleanup(shutil.rmtree, self.root)
        self.write("common/CMakeLists.txt", "foreach(dir text net config)\n  add_subdirectory(${dir})\nendforeach()\n")
        self.write("server/CMakeLists.txt", "foreach(dir content http core)\n  add_subdirectory(${dir})\nendforeach()\n")
        self.write("common/text/hex.h", "#pragma once\n")
        self.write("common/net/channel.h", '#pragma once\n#include <string>\n#include "common/text/hex.h"\n')
        self.write("common/config/schema.cpp", '#include "common/config/schema.h"\n#include "common/net/channel.h"\n')
        self.write("server/content/ssi.cpp", '#include "server/content/ssi.h"\n#include "common/config/schema.h"\n')
        self.write("server/http/get.cpp", '#include "server/content/ssi.h"\n#include "gtest/gtest.h"\n')
        self.write("server/core/main.cpp", '#include "server/http/get.h"\n#include "common/text/hex.h"\n')

    def write(self, relative, text):
        path = os.path.join(self.root, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)

    def run_check(self):
        r = subprocess.run([sys.executable, SCRIPT, "--root", self.root], capture_output=True, text=True, timeout=60)
        return r.returncode, r.stderr

    def test_includes_that_point_down_pass(self):
        self.assertEqual(self.run_check(), (0, ""))

    def test_planted_faults_are_named_with_file_and_line(self):
        cases = [
            ("lower includes higher", "server/content/tables.cpp", '// tables\n#include "server/core/watchdog.h"\n',
             ["server/content/tables.cpp:2: includes server/core/watchdog.h, "
              "but server/content is below server/core and may not include it"]),
            ("common includes server", "common/config/tests/schema_test.cpp", '#include "server/http/cgi.h"\n',
             ["common/config/tests/schema_test.cpp:1: includes server/http/cgi.h, "
              "but common/config is below server/http and may not include it"]),
            ("spaces inside the directive", "common/text/case.cpp", '  #  include "common/config/schema.h"\n',
             ["common/text/case.cpp:1: includes common/config/schema.h, "
              "but common/text is below common/config and may not include it"]),
            ("folder not in the order", "server/extra/thing.cpp", '#include "common/text/hex.h"\n',
             ["server/extra/thing.cpp:1: server/extra is not in the layer order "
              "(common/text < common/net < common/config < server/content < server/http < server/core)"]),
            ("two folders include each other", "common/text/more.cpp", '#include "common/net/channel.h"\n',
             ["common/text/more.cpp:1: includes common/net/channel.h, "
              "but common/text is below common/net and may not include it",
              "common/net and common/text include each other (common/net/channel.h:3, common/text/more.cpp:1)"]),
        ]
        for name, relative, text, expected in cases:
            with self.subTest(name):
                self.write(relative, text)
                try:
                    status, errors = self.run_check()
                finally:
                    os.remove(os.path.join(self.root, relative))
                self.assertEqual(status, 1)
                lines = errors.splitlines()
                self.assertEqual(lines[:-1], expected)
                self.assertIn("include(s) against the layer order", lines[-1])

    def test_unreadable_order_is_its_own_failure(self):
        self.write("server/CMakeLists.txt", "add_subdirectory(core)\n")
        status, errors = self.run_check()
        self.assertEqual(status, 2)
        self.assertIn("server/CMakeLists.txt: no 'foreach(dir ...)' line", errors)

    def test_the_repository_itself_passes(self):
        r = subprocess.run([sys.executable, SCRIPT], capture_output=True, text=True, timeout=60)
        self.assertEqual((r.returncode, r.stderr), (0, ""))


if __name__ == "__main__":
    unittest.main()
