#!/usr/bin/python3
"""The capture server's `serve` command, run as a user runs it: each message
is in its folder, and shown by `show`, as soon as the client has the
server's 250 for it, so a script may look right after a send."""

import os
import smtplib
import subprocess
import sys
import tempfile
import time
import unittest

SERVER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools",
                      "smtp_capture_server.py")


class ServeTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.TemporaryDirectory(prefix="quendo-capture-")
        self.folder = os.path.join(self.work.name, "captured")
        port_file = os.path.join(self.work.name, "port")
        self.server = subprocess.Popen(
            [sys.executable, SERVER, "serve", "--port-file", port_file, "--out-dir", self.folder],
            stdout=subprocess.DEVNULL)
        self.addCleanup(self.stop_server)
        deadline = time.monotonic() + 10
        while not os.path.exists(port_file) and time.monotonic() < deadline:
            time.sleep(0.05)
        with open(port_file) as port:
            self.port = int(port.read())

    def stop_server(self):
        self.server.terminate()
        self.server.wait(10)
        self.work.cleanup()

    def show(self):
        return subprocess.run([sys.executable, SERVER, "show", self.folder],
                              capture_output=True, text=True)

    def test_each_message_is_kept_before_the_client_has_the_servers_answer(self):
        with smtplib.SMTP("127.0.0.1", self.port) as client:
            for number in range(1, 4):
                client.sendmail("me@quendo.test", ["you@quendo.test"],
                                "Subject: number %d\r\n\r\nbody %d\r\n" % (number, number))
                eml = os.path.join(self.folder, "message-%d.eml" % number)
                self.assertTrue(os.path.exists(eml), "message %d not kept yet" % number)
        shown = self.show()
        self.assertEqual(shown.returncode, 0, shown.stdout)
        for number in range(1, 4):
            self.assertIn("Subject:  number %d" % number, shown.stdout)

    def test_the_transcript_is_whole_right_after_the_send(self):
        for round_ in range(5):
            with smtplib.SMTP("127.0.0.1", self.port) as client:
                client.sendmail("me@quendo.test", ["you@quendo.test"], "Subject: s\r\n\r\nb\r\n")
            with open(os.path.join(self.folder, "transcript.txt")) as transcript:
                lines = transcript.read().splitlines()
            self.assertEqual(sum(line.startswith("S: 221") for line in lines), round_ + 1, lines)

    def test_show_lists_attachments_and_survives_what_it_cannot_decode(self):
        message = ("From: me@quendo.test\r\nTo: you@quendo.test\r\nSubject: odd\r\n"
                   "MIME-Version: 1.0\r\n"
                   "Content-Type: multipart/mixed; boundary=b\r\n\r\n"
                   "--b\r\nContent-Type: text/plain; charset=x-no-such-charset\r\n"
                   "Content-Transfer-Encoding: 8bit\r\n\r\ncaf\xe9\r\n"
                   "--b\r\nContent-Type: application/pdf; name=\"report.pdf\"\r\n"
                   "Content-Disposition: attachment; filename=\"report.pdf\"\r\n"
                   "Content-Transfer-Encoding: base64\r\n\r\nAAECAwQ=\r\n--b--\r\n")
        with smtplib.SMTP("127.0.0.1", self.port) as client:
            client.sendmail("me@quendo.test", ["you@quendo.test"], message.encode("latin-1"))
        shown = self.show()
        self.assertEqual(shown.returncode, 0, shown.stdout + shown.stderr)
        self.assertIn("attachment: report.pdf (application/pdf, 5 bytes)", shown.stdout)
        self.assertIn("caf\\xe9", shown.stdout)
        self.assertIn("logged in as:  (no login)", shown.stdout)
        self.assertNotIn("None", shown.stdout)
        self.assertEqual(shown.stderr, "")

    def test_show_ends_quietly_when_its_reader_goes(self):
        with smtplib.SMTP("127.0.0.1", self.port) as client:
            for number in range(200):
                client.sendmail("me@quendo.test", ["you@quendo.test"],
                                "Subject: %d\r\n\r\n%s\r\n" % (number, "x" * 500))
        reader, writer = os.pipe()
        os.close(reader)
        shown = subprocess.run([sys.executable, SERVER, "show", self.folder], stdout=writer,
                               stderr=subprocess.PIPE, text=True, timeout=60)
        os.close(writer)
        self.assertEqual((shown.returncode, shown.stderr), (0, ""))

    def test_show_before_any_message_says_none_arrived(self):
        shown = self.show()
        self.assertEqual(shown.returncode, 1)
        self.assertIn("no message arrived", shown.stdout)
        self.assertNotIn("Traceback", shown.stdout + shown.stderr)


if __name__ == "__main__":
    unittest.main()
