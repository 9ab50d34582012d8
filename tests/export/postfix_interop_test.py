"""Pipelining and kept connections against a real server: Postfix's smtp-sink,
which offers PIPELINING, dumps every message it takes into a folder and
counts its sessions; the library is driven through the ctypes host.

  postfix_interop_test.py --library build/native/lib/libquendo.so
"""
import argparse
import glob
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))

from quendo_ctypes_host import Quendo, QuendoError  # noqa: E402

SINK = "/usr/sbin/smtp-sink"
SENDER = "sender@quendo.test"
LIBRARY = None


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class Sink:
    """smtp-sink on a free loopback port, dumping into a folder of its own;
    `reject` names commands it refuses with a 5xx reply."""

    def __init__(self, reject=None):
        self.folder = tempfile.mkdtemp(prefix="quendo-sink-")
        os.chmod(self.folder, 0o777)
        self.port = free_port()
        command = [SINK, "-c", "-d", os.path.join(self.folder, "%M.")]
        if os.geteuid() == 0:
            command += ["-u", "nobody"]
        if reject:
            command += ["-r", reject]
        command += ["127.0.0.1:%d" % self.port, "10"]
        self.process = subprocess.Popen(command, stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT)
        for _ in range(100):
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return
            except OSError:
                time.sleep(0.05)
        self.stop()
        raise RuntimeError("smtp-sink did not start")

    def messages(self):
        texts = []
        for path in sorted(glob.glob(os.path.join(self.folder, "*"))):
            with open(path, "rb") as dump:
                texts.append(dump.read().decode("latin-1"))
        return texts

    def stop(self):
        """Ends the sink and gives its last counter line, e.g. "sess=2 quit=1 mesg=3"
        (the check that the sink listens is a session of its own, without QUIT)."""
        self.process.terminate()
        output, _ = self.process.communicate(timeout=10)
        shutil.rmtree(self.folder, ignore_errors=True)
        lines = [line for line in output.decode().replace("\r", "\n").split("\n") if line]
        return lines[-1] if lines else ""


@unittest.skipUnless(os.access(SINK, os.X_OK), "smtp-sink missing (scripts/install-deps)")
class PostfixSinkTest(unittest.TestCase):
    def setUp(self):
        self.quendo = Quendo(LIBRARY)
        self.quendo.uninit()

    def tearDown(self):
        self.quendo.uninit()

    def test_kept_pipelined_connection_carries_every_message_once(self):
        sink = Sink()
        try:
            self.quendo.set_option("keep_alive", "1")
            self.quendo.set_option("pipelining", "auto")
            self.quendo.init("127.0.0.1", sink.port, sender=SENDER)
            for number in range(3):
                self.quendo.send("a@quendo.test, b@quendo.test", "kept %d" % number,
                                 "body %d" % number)
            self.quendo.uninit()
            time.sleep(0.2)
            messages = sink.messages()
        finally:
            counter = sink.stop()
        self.assertEqual(counter, "sess=2 quit=1 mesg=3")
        self.assertEqual(len(messages), 3)
        for number in range(3):
            found = [m for m in messages if "Subject: kept %d\n" % number in m]
            self.assertEqual(len(found), 1, messages)
            self.assertIn("X-Rcpt-Args: <a@quendo.test>", found[0])
            self.assertIn("X-Rcpt-Args: <b@quendo.test>", found[0])
            self.assertIn("body %d" % number, found[0])

    def test_pipelined_sends_each_close_their_connection(self):
        sink = Sink()
        try:
            self.quendo.set_option("pipelining", "auto")
            self.quendo.init("127.0.0.1", sink.port, sender=SENDER)
            self.quendo.send("a@quendo.test", "first", "body")
            self.quendo.send("a@quendo.test", "second", "body")
            time.sleep(0.2)
            messages = sink.messages()
        finally:
            counter = sink.stop()
        self.assertEqual(counter, "sess=3 quit=2 mesg=2")
        self.assertEqual(len(messages), 2)

    def test_refused_recipient_in_a_pipelined_batch_fails_and_delivers_nothing(self):
        sink = Sink(reject="RCPT")
        try:
            self.quendo.set_option("pipelining", "auto")
            self.quendo.init("127.0.0.1", sink.port, sender=SENDER)
            with self.assertRaises(QuendoError) as refused:
                self.quendo.send("a@quendo.test", "refused", "body")
            time.sleep(0.2)
            messages = sink.messages()
        finally:
            sink.stop()
        self.assertIn("a@quendo.test", refused.exception.sentence)
        self.assertEqual(messages, [])


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--library", required=True)
    arguments, rest = parser.parse_known_args()
    LIBRARY = arguments.library
    unittest.main(argv=[sys.argv[0]] + rest)
