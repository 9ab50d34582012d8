"""Reads the messages that message_writer saves through the message
interface with Python's own mail parser (policy default): no defects, the
structure Python's email builds itself, the HTML's cid: reference resolving
to the image part, and the attachment's name decoded.

usage: message_structure_test.py WRITER FOLDER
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


def all_parts(message):
    yield message
    if message.is_multipart():
        for part in message.iter_parts():
            yield from all_parts(part)


class Structure(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        os.makedirs(FOLDER, exist_ok=True)
        subprocess.run([WRITER, FOLDER], check=True)
        with open(os.path.join(FOLDER, "related.eml"), "rb") as saved:
            cls.message = email.message_from_bytes(saved.read(), policy=email.policy.default)

    def test_no_part_has_defects(self):
        for part in all_parts(self.message):
            self.assertEqual(part.defects, [], part.get_content_type())

    def test_inline_image_alternative_and_attachment_sit_where_they_belong(self):
        self.assertEqual(self.message["Subject"], "Inline 图")
        self.assertEqual(self.message.get_content_type(), "multipart/mixed")
        body, attachment = list(self.message.iter_parts())
        self.assertEqual(body.get_content_type(), "multipart/alternative")
        text, related = list(body.iter_parts())
        self.assertEqual(text.get_content_type(), "text/plain")
        self.assertEqual(text.get_content().strip(), "The logo, in words.")
        self.assertEqual(related.get_content_type(), "multipart/related")
        html, image = list(related.iter_parts())
        self.assertEqual(html.get_content_type(), "text/html")
        self.assertEqual(image.get_content_type(), "image/png")
        self.assertEqual(image.get_content_disposition(), "inline")
        self.assertEqual(attachment.get_content_type(), "application/pdf")
        self.assertEqual(attachment.get_content_disposition(), "attachment")
        self.assertEqual(attachment.get_filename(), "Prüfbericht 東.pdf")

    def test_the_cid_reference_resolves_to_the_image(self):
        related = list(list(self.message.iter_parts())[0].iter_parts())[1]
        html, image = list(related.iter_parts())
        reference = re.search(r'src="cid:([^"]+)"', html.get_content()).group(1)
        self.assertEqual(image["Content-ID"], "<" + reference + ">")
        self.assertTrue(image.get_payload(decode=True).startswith(b"\x89PNG"))


if __name__ == "__main__":
    WRITER, FOLDER = sys.argv[1], sys.argv[2]
    result = unittest.main(argv=sys.argv[:1], exit=False, verbosity=2).result
    failed = len(result.failures) + len(result.errors)
    print("%d passed, %d failed" % (result.testsRun - failed, failed))
    sys.exit(1 if failed or not result.testsRun else 0)
