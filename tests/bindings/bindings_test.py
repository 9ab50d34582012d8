"""The C# and Free Pascal declarations of bindings/ against the built
library: each language's test program is built (mcs, fpc), run against the
capture server (Mono resolves DllImport("quendo") to libquendo.so), and what
arrived and what it printed are checked: the sends in both charsets with a
Chinese subject, the refused option and the closed port through
QUENDO_DLLGetLastError.

    bindings_test.py LIBRARY_DIR    (run by /usr/bin/python3)
"""
import os
import socket
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tools"))
from smtp_capture_server import CaptureServer, decoded_text_parts, parse_message  # noqa: E402

LIBRARY_DIR = None


def closed_port():
    """A loopback port where nothing listens (just given up by this process)."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def run(command, **options):
    return subprocess.run(command, capture_output=True, text=True, timeout=120, **options)


class BindingTest(unittest.TestCase):
    def setUp(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.folder = folder.name

    def run_against_server(self, command, count=2):
        environment = dict(os.environ, LD_LIBRARY_PATH=LIBRARY_DIR,
                           LOG4C_FILE=os.path.join(self.folder, "quendo.log"))
        with CaptureServer() as server:
            result = run(command + [str(server.port), str(closed_port())], env=environment)
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
            self.assertTrue(server.handler.wait_for_messages(count))
            messages = [parse_message(record["content"]) for record in server.messages]
            return result.stdout, [record["rcpt_tos"] for record in server.messages], messages

    REFUSED = r"cannot connect to 127\.0\.0\.1:\d+: connection refused"

    def test_csharp_class_under_mono(self):
        program = os.path.join(self.folder, "QuendoBindingTest.exe")
        built = run(["mcs", "-warnaserror+", "-out:" + program,
                     os.path.join(ROOT, "bindings/csharp/Quendo.cs"),
                     os.path.join(HERE, "QuendoBindingTest.cs")])
        self.assertEqual(built.returncode, 0, built.stdout + built.stderr)
        output, recipients, messages = self.run_against_server(["mono", program], 3)
        self.assertEqual(recipients, [["a@quendo.test"], ["b@quendo.test"], ["m@quendo.test"]])
        for message, charset in zip(messages[:2], ["utf-8", "gb2312"]):
            with self.subTest(charset=charset):
                self.assertEqual(message["Subject"], "中文主题 " + charset)
                self.assertEqual(message["From"].addresses[0].display_name, "张三")
                plain = [text for kind, label, text in decoded_text_parts(message)
                         if kind == "text/plain" and label == charset]
                self.assertEqual([text.rstrip("\r\n") for text in plain], ["正文 " + charset])
        self.assertEqual(messages[2]["Subject"], "中文主题 message")
        attached = [part for part in messages[2].walk() if part.get_filename()]
        self.assertEqual([(part.get_filename(), part.get_payload(decode=True)) for part in attached],
                         [("报告.bin", bytes([1, 2, 3]))])
        self.assertIn("message sent: 0, status sent", output)
        self.assertIn('option refused: 87: unknown option "colour"', output)
        self.assertRegex(output, "send to a closed port: -1: 10061: " + self.REFUSED)
        self.assertIn("last result: kind connect, number 10061, step connect", output)

    def test_free_pascal_unit(self):
        program = os.path.join(self.folder, "quendo_binding_test")
        built = run(["fpc", "-vw", "-Sew", "-Fu" + os.path.join(ROOT, "bindings/pascal"),
                     "-Fl" + LIBRARY_DIR, "-FU" + self.folder, "-o" + program,
                     os.path.join(HERE, "quendo_binding_test.pas")])
        self.assertEqual(built.returncode, 0, built.stdout + built.stderr)
        output, recipients, messages = self.run_against_server([program])
        self.assertEqual(recipients, [["a@quendo.test"], ["b@quendo.test", "c@quendo.test"]])
        self.assertEqual(messages[0]["Subject"], "中文主题 pascal")
        self.assertEqual(messages[1].get_content_type(), "multipart/alternative")
        self.assertRegex(output, "send to a closed port: -1: " + self.REFUSED + r" \(error 10061\)")
        self.assertIn("last result kind: connect", output)


if __name__ == "__main__":
    LIBRARY_DIR = os.path.abspath(sys.argv.pop(1))
    unittest.main()
