#!/usr/bin/python3
"""quendo.dll finds its log4c.dll in its own folder, and only there (under Wine).

A host loads quendo.dll by full path from a plug-in folder while its current
folder holds a planted log4c.dll that marks a file when it is loaded:
- with log4c.dll beside quendo.dll, the send works and is logged, and the
  planted copy is never loaded;
- with no log4c.dll beside quendo.dll, the send still works, nothing is
  logged, and the planted copy is still not loaded.

  dll_loading_test.py --host plugin_host.exe --library quendo.dll
      --log4c log4c.dll --planted planted/log4c.dll
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))

from smtp_capture_server import CaptureServer  # noqa: E402

PROGRAMS = None


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class DllLoadingTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="quendo-dll-loading-")
        self.plugin = os.path.join(self.work, "plugin")
        self.current = os.path.join(self.work, "current")
        self.host_folder = os.path.join(self.work, "host")
        for folder in (self.plugin, self.current, self.host_folder):
            os.makedirs(folder)
        shutil.copy(PROGRAMS.library, self.plugin)
        shutil.copy(PROGRAMS.log4c, self.plugin)
        shutil.copy(PROGRAMS.planted, os.path.join(self.current, "log4c.dll"))
        self.host = shutil.copy(PROGRAMS.host, self.host_folder)
        self.log = os.path.join(self.work, "quendo.log")
        self.mark = os.path.join(self.work, "planted-was-loaded")

    def tearDown(self):
        shutil.rmtree(self.work, ignore_errors=True)

    def send(self):
        environment = dict(os.environ, WINEDEBUG="-all", LOG4C_FILE=windows_path(self.log),
                           PLANTED_LOG4C_MARK=windows_path(self.mark))
        with CaptureServer() as server:
            run = subprocess.run(
                ["wine", self.host, windows_path(os.path.join(self.plugin, "quendo.dll")),
                 str(server.port)],
                cwd=self.current, env=environment, stdin=subprocess.DEVNULL,
                capture_output=True, timeout=120)
            return run, len(server.messages)

    def test_log4c_beside_quendo_is_loaded_and_a_planted_copy_never(self):
        run, received = self.send()
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertEqual(received, 1)
        with open(self.log, "rb") as log:
            self.assertIn(b" 500 root EmailProcess:", log.read())
        self.assertFalse(os.path.exists(self.mark), "the planted log4c.dll was loaded")

    def test_missing_log4c_leaves_sends_working_and_unlogged(self):
        os.remove(os.path.join(self.plugin, "log4c.dll"))
        run, received = self.send()
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertEqual(received, 1)
        self.assertFalse(os.path.exists(self.log))
        self.assertFalse(os.path.exists(self.mark), "the planted log4c.dll was loaded")


def main():
    global PROGRAMS
    parser = argparse.ArgumentParser()
    for name in ("--host", "--library", "--log4c", "--planted"):
        parser.add_argument(name, required=True)
    PROGRAMS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
