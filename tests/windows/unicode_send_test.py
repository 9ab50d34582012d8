"""quendo-send.exe under Wine with Chinese texts and a Chinese-named
attachment: on a Chinese Windows (code page 936, Wine's LC_ALL=zh_CN.UTF-8)
its arguments become GBK and the message is labelled gbk by default, or
UTF-8 with --charset utf-8, as they do for a host whose texts are UTF-8 on a
Western Windows; the attachment, named in the message's charset, is opened
by its UTF-16 name and arrives intact. A character the charset lacks is
refused, never sent as '?'.

    unicode_send_test.py QUENDO_SEND_EXE     (run by /usr/bin/python3)
"""
import os
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tools"))
from smtp_capture_server import CaptureServer, decoded_text_parts, parse_message  # noqa: E402

PROGRAM = None
CHINESE_LOCALE = "zh_CN.UTF-8"
SUBJECT = "中文主题 exe"
BODY = "正文：你好"
ATTACHMENT_NAME = "附件 报告.txt"
ATTACHMENT = "附件的内容\n".encode("utf-8") + bytes(range(256))


def windows_path(path):
    """Wine's drive Z: is the Linux root."""
    return "Z:" + path.replace("/", "\\")


class UnicodeSendTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        locales = subprocess.run(["locale", "-a"], capture_output=True, text=True).stdout
        if "zh_CN.utf8" not in locales.split():
            raise AssertionError("the zh_CN.UTF-8 locale is missing (scripts/install-deps makes it)")
        cls.folder = tempfile.TemporaryDirectory()
        cls.attachment = os.path.join(cls.folder.name, ATTACHMENT_NAME)
        with open(cls.attachment, "wb") as out:
            out.write(ATTACHMENT)

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def send(self, server, locale, subject, *options, body=("--body", BODY)):
        command = ["wine", PROGRAM, "--server", "127.0.0.1", "--port", str(server.port),
                   "--from", "张三 <zhang@quendo.test>", "--to", "li@quendo.test",
                   "--subject", subject, *body,
                   "--attach", windows_path(self.attachment)] + list(options)
        environment = dict(os.environ, WINEDEBUG="-all", LC_ALL=locale)
        return subprocess.run(command, env=environment, capture_output=True, timeout=120,
                              stdin=subprocess.DEVNULL)

    def test_chinese_texts_and_attachment_arrive_intact(self):
        # locale, extra options, the charset the message must be labelled with
        cases = [
            (CHINESE_LOCALE, [], "gbk"),
            (CHINESE_LOCALE, ["--charset", "utf-8"], "utf-8"),
            ("C.UTF-8", ["--charset", "utf-8"], "utf-8"),
            ("C.UTF-8", ["--charset", "gb2312"], "gb2312"),
        ]
        for locale, options, charset in cases:
            with self.subTest(locale=locale, options=options):
                with CaptureServer() as server:
                    result = self.send(server, locale, SUBJECT, *options)
                    self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))
                    self.assertTrue(server.handler.wait_for_messages(1))
                    message = parse_message(server.messages[0]["content"])
                self.assertEqual(message["Subject"], SUBJECT)
                self.assertEqual(message["From"].addresses[0].display_name, "张三")
                texts = decoded_text_parts(message)
                self.assertEqual([(kind, label) for kind, label, _ in texts],
                                 [("text/plain", charset)])
                self.assertEqual(texts[0][2].rstrip("\r\n"), BODY)
                attachments = [part for part in message.walk() if part.get_filename()]
                self.assertEqual([part.get_filename() for part in attachments], [ATTACHMENT_NAME])
                self.assertEqual(attachments[0].get_payload(decode=True), ATTACHMENT)

    def test_a_chinese_named_body_file_is_read(self):
        # The file holds its text in the charset the message is labelled with.
        body_file = os.path.join(self.folder.name, "正文.txt")
        for options, charset in [([], "gbk"), (["--charset", "utf-8"], "utf-8")]:
            with self.subTest(charset=charset):
                with open(body_file, "wb") as out:
                    out.write(BODY.encode(charset))
                with CaptureServer() as server:
                    result = self.send(server, CHINESE_LOCALE, SUBJECT, *options,
                                       body=("--body-file", windows_path(body_file)))
                    self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))
                    self.assertTrue(server.handler.wait_for_messages(1))
                    message = parse_message(server.messages[0]["content"])
                [(_, label, text)] = decoded_text_parts(message)
                self.assertEqual((label, text.rstrip("\r\n")), (charset, BODY))

    def test_a_character_the_charset_lacks_is_refused(self):
        # Hangul has no form in code page 936; UTF-8 holds it.
        with CaptureServer() as server:
            refused = self.send(server, CHINESE_LOCALE, "한국어")
            self.assertEqual(refused.returncode, 2)
            self.assertIn(b"gbk cannot hold", refused.stderr)
            self.assertEqual(server.messages, [])
            sent = self.send(server, CHINESE_LOCALE, "한국어", "--charset", "utf-8")
            self.assertEqual(sent.returncode, 0, sent.stderr.decode(errors="replace"))
            self.assertTrue(server.handler.wait_for_messages(1))
            self.assertEqual(parse_message(server.messages[0]["content"])["Subject"], "한국어")


if __name__ == "__main__":
    PROGRAM = sys.argv.pop(1)
    unittest.main()
