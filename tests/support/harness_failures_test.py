#!/usr/bin/env python3
"""scripts/lib/harness_failures.py: only failures that are Wine's are run again."""
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(__file__), "..", "..", "scripts", "lib", "harness_failures.py")

PASSED = '<testcase name="Passes" status="run"><system-out>[ RUN ] Passes\n[  PASSED  ] 1 test.</system-out></testcase>'
SILENT = '<testcase name="Silent" status="fail"><failure message="Failed"/><system-out></system-out></testcase>'
LOADER = ('<testcase name="Loader" status="fail"><failure message="Failed"/><system-out>[ RUN ] Loader\n'
          '[  PASSED  ] 1 test.\nInconsistency detected by ld.so: dl-fini.c: 87: _dl_fini: Assertion failed!'
          '</system-out></testcase>')
REAL = ('<testcase name="Real" status="fail"><failure message="Failed"/><system-out>[ RUN ] Real\n'
        'expected 1, got 2\n[  FAILED  ] Real</system-out></testcase>')
REAL_THEN_LOADER = REAL.replace("[  FAILED  ] Real", "[  FAILED  ] Real\nInconsistency detected by ld.so: x")

CASES = [
    ("nothing failed", [PASSED], 1),
    ("Wine did not start the program", [PASSED, SILENT], 0),
    ("the loader failed after a pass", [LOADER], 0),
    ("both kinds of Wine failure", [SILENT, LOADER], 0),
    ("a real failure", [REAL], 1),
    ("a real failure beside a Wine one", [SILENT, REAL], 1),
    ("a real failure, then the loader", [REAL_THEN_LOADER], 1),
]


class HarnessFailuresTest(unittest.TestCase):
    def test_cases(self):
        for name, cases, expected in CASES:
            with self.subTest(name), tempfile.NamedTemporaryFile("w", suffix=".xml") as junit:
                junit.write('<?xml version="1.0"?><testsuite>%s</testsuite>' % "".join(cases))
                junit.flush()
                run = subprocess.run([sys.executable, SCRIPT, junit.name], capture_output=True, text=True)
                self.assertEqual(expected, run.returncode, run.stderr)


if __name__ == "__main__":
    unittest.main()
