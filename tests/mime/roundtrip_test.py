"""Reads the messages that roundtrip_writer composes with Python's own mail
parser and checks that what a mail program would show comes back equal:
the decoded subject, the addresses, the body text and its charset, and the
attachment bytes.

usage: roundtrip_test.py WRITER FOLDER
"""

import email
import email.policy
import os
import re
import subprocess
import sys
import unittest

WRITER = None
FOLDER = None

NOTICE = "This is a multi-part message in MIME format"


def plain_body_text():
    long_line = "".join("word%d " % i for i in range(30)) + "x" * 74 + " .after-break"
    return "price=3D4\nends with=\n.leading dot\n..two dots\n.\n" + long_line + "\nlast line"


def attachment_bytes():
    return bytes((i * 7 + 3) % 256 for i in range(1000))


def html_text():
    return ('<html><body>\n<p style="color:red">你好，世界</p>\n.<p>' + "h" * 120 +
            "</p>\n</body></html>")


def stored_form(wire):
    """What a receiving server keeps of the DATA text: one dot removed from
    every line that begins with a dot."""
    lines = wire.split(b"\r\n")
    return b"\r\n".join(line[1:] if line.startswith(b".") else line for line in lines)


def unix_lines(text):
    return text.replace("\r\n", "\n")


def addresses(message, name):
    return [(a.display_name, a.addr_spec) for a in message[name].addresses]


class RoundTrip(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        os.makedirs(FOLDER, exist_ok=True)
        subprocess.run([WRITER, FOLDER], check=True)

    def read(self, name):
        with open(os.path.join(FOLDER, name), "rb") as wire:
            message = email.message_from_bytes(stored_form(wire.read()),
                                               policy=email.policy.default)
        for part in message.walk():
            self.assertEqual(part.defects, [], "%s: %s" % (name, part.get_content_type()))
        return message

    def test_plain_message(self):
        message = self.read("plain.eml")
        self.assertEqual(message["Subject"], "Plain round trip")
        self.assertEqual(addresses(message, "From"), [("Sender", "sender@b.cn")])
        self.assertEqual(addresses(message, "To"), [("", "a@b.cn"), ("Bee", "b@b.cn")])
        self.assertEqual(addresses(message, "Cc"), [("", "c@b.cn")])
        self.assertEqual(addresses(message, "Reply-To"), [("", "reply@b.cn")])
        self.assertIsNone(message["Bcc"])
        self.assertEqual(message["MIME-Version"], "1.0")
        self.assertEqual(message.get_content_type(), "text/plain")
        self.assertEqual(unix_lines(message.get_content()), plain_body_text())

    def test_chinese_subject_names_and_body(self):
        message = self.read("chinese.eml")
        self.assertEqual(message["Subject"], "测试邮件 a_b=c?")
        self.assertEqual(addresses(message, "From"), [("王五", "ww@b.cn")])
        self.assertEqual(addresses(message, "To"),
                         [("张三", "zs@b.cn"), ("", "c@d.cn"), ("李四", "ls@d.cn")])
        self.assertEqual(addresses(message, "Cc"), [("张三 李四", "both@d.cn")])
        self.assertEqual(message.get_content_charset(), "gb2312")
        self.assertEqual(unix_lines(message.get_content()), "你好，世界\n.中文正文\n中文正文")

    def test_mixed_with_attachment(self):
        message = self.read("mixed.eml")
        self.assertEqual(message["Subject"], "Mixed 测试邮件")
        self.assertEqual(addresses(message, "To"), [("张三", "zs@b.cn")])
        self.assertEqual(message.get_content_type(), "multipart/mixed")
        self.assertEqual(message.preamble.strip(), NOTICE)
        text, attachment = list(message.iter_parts())
        self.assertEqual(text.get_content_type(), "text/plain")
        self.assertEqual(text.get_content_charset(), "gb2312")
        # An attachment's part header opens with an empty line of its own,
        # which the reader counts to the part before it.
        self.assertEqual(unix_lines(text.get_content()), "你好，世界\nprice=3D4\n.dot\n")
        self.assertEqual(attachment.get_content_type(), "application/octet-stream")
        self.assertEqual(attachment.get_filename(), "data.bin")
        self.assertEqual(attachment.get_content_disposition(), "attachment")
        self.assertEqual(attachment.get_payload(decode=True), attachment_bytes())

    def names_in_both_forms(self, name, expected):
        """Each attachment's name as Python reads it from RFC 2231's form,
        and again from the RFC 2047 words alone (the form QQ Mail and Outlook
        read), with the filename* parameters taken out."""
        with open(os.path.join(FOLDER, name), "rb") as wire:
            raw = stored_form(wire.read())
        message = email.message_from_bytes(raw, policy=email.policy.default)
        self.assertEqual(message.defects, [])
        attachments = list(message.iter_attachments())
        self.assertEqual([a.get_filename() for a in attachments], expected)
        for attachment in attachments:
            self.assertEqual(attachment.defects, [])
            self.assertIsNone(attachment.get_content_charset())
            self.assertEqual(attachment.get_content_type(), "application/pdf")
        words_only = re.sub(rb";\s+filename\*[0-9*]*=[^;\r\n]*", b"", raw)
        self.assertNotIn(b"filename*", words_only)
        message = email.message_from_bytes(words_only, policy=email.policy.default)
        self.assertEqual([a.get_filename() for a in message.iter_attachments()], expected)
        self.assertEqual([a.get_param("name") for a in message.iter_attachments()], expected)

    def test_gb2312_names(self):
        self.names_in_both_forms("names_gb2312.eml", ["报告 1.pdf", "x" * 30 + "报告" * 8 + ".pdf"])

    def test_gbk_only_names(self):
        self.names_in_both_forms("names_gbk.eml", ["镕喆.pdf"])

    def test_utf8_and_special_names(self):
        self.names_in_both_forms("names_utf8.eml",
                                 ["Prüfbericht – 東.pdf", 'a; b"c=d (e).pdf'])

    def test_related_with_html(self):
        message = self.read("related.eml")
        self.assertEqual(message["MIME-Version"], "1.0")
        self.assertEqual(message.get_content_type(), "multipart/related")
        (html,) = list(message.iter_parts())
        self.assertEqual(html.get_content_type(), "text/html")
        self.assertEqual(html.get_content_charset(), "gb2312")
        self.assertEqual(html["Content-Base"], "http://127.0.0.1/base/")
        self.assertEqual(unix_lines(html.get_content()), html_text())

    def test_related_with_plain_and_html(self):
        message = self.read("related_plain.eml")
        self.assertEqual(message.get_content_type(), "multipart/related")
        plain, html = list(message.iter_parts())
        self.assertEqual(unix_lines(plain.get_content()), "中文正文")
        self.assertEqual(plain.get_content_charset(), "gb2312")
        self.assertEqual(unix_lines(html.get_content()), html_text())


if __name__ == "__main__":
    WRITER, FOLDER = sys.argv[1], sys.argv[2]
    result = unittest.main(argv=sys.argv[:1], exit=False, verbosity=2).result
    failed = len(result.failures) + len(result.errors)
    print("%d passed, %d failed" % (result.testsRun - failed, failed))
    sys.exit(1 if failed or not result.testsRun else 0)
