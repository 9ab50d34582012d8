#!/usr/bin/python3
"""The library against a real SMTP server written by others (python3-aiosmtpd,
on 127.0.0.1 and an ephemeral port): every received message is parsed with
Python's email package and compared with what was sent.

  interop_test.py [--library libquendo.so] [--driver interop_driver]
                  [--quendo-send quendo-send] [--windows-host windows_host.exe]

--library runs the exported send through a ctypes host, --driver the logins
and MIME shapes that only the C++ classes reach, --quendo-send the
command-line host, --windows-host the 32-bit DLL under Wine. Groups whose
program is not given are skipped.
"""

import argparse
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))

from smtp_capture_server import CaptureServer, decoded_text_parts, parse_message  # noqa: E402
from quendo_ctypes_host import Quendo, QuendoError  # noqa: E402

PROGRAMS = argparse.Namespace(library=None, driver=None, windows_host=None, quendo_send=None)

USER = "interop"
PASSWORD = "pa55-w0rd"
SENDER = "sender@quendo.test"

CHINESE_SUBJECT = "测试邮件：你好"
CHINESE_BODY = "这是一封测试邮件。\n第二行：价格=3元\n.以点开头的一行"
CHINESE_NAME = "张三"


class RoundTrip(unittest.TestCase):
    """Checks shared by every group."""

    def assert_body(self, received, sent):
        # The message text ends with a line break on the wire, and the plain
        # path sends an empty line between the header and the text.
        text = received.replace("\r\n", "\n")
        if text.startswith("\n") and not sent.startswith("\n"):
            text = text[1:]
        if text.endswith("\n") and not sent.endswith("\n"):
            text = text[:-1]
        self.assertEqual(text, sent.replace("\r\n", "\n"))

    def only_message(self, server):
        self.assertTrue(server.handler.wait_for_messages(1), "no message arrived")
        self.assertEqual(len(server.messages), 1)
        record = server.messages[0]
        return record, parse_message(record["content"])

    def assert_addresses(self, header, expected):
        self.assertEqual([(a.display_name, a.addr_spec) for a in header.addresses], expected)


class ExportedSendTest(RoundTrip):
    """QUENDO_DLLInit and QUENDO_DLLSendEmail, called from Python through ctypes."""

    @classmethod
    def setUpClass(cls):
        if not PROGRAMS.library:
            raise unittest.SkipTest("no --library given")
        cls.quendo = Quendo(PROGRAMS.library)

    def send(self, server, recipients, subject, body, login=False, password=PASSWORD):
        self.quendo.init("127.0.0.1", server.port, login, USER, password, SENDER)
        try:
            self.quendo.send(recipients, subject, body)
        except QuendoError:
            return -1
        return 0

    def test_plain_send(self):
        body = "Hello=world, 100% sure\n.a line that starts with a dot\nthe end"
        with CaptureServer() as server:
            self.assertEqual(self.send(server, "Ann <ann@quendo.test>", "Plain check", body), 0)
            record, message = self.only_message(server)
        self.assertEqual(record["mail_from"], SENDER)
        self.assertEqual(record["rcpt_tos"], ["ann@quendo.test"])
        self.assert_addresses(message["From"], [("Veltrano", SENDER)])
        self.assert_addresses(message["Reply-To"], [("Veltrano", SENDER)])
        self.assert_addresses(message["To"], [("Ann", "ann@quendo.test")])
        self.assertEqual(message["Subject"], "Plain check")
        self.assertEqual(message["X-Mailer"], "Marvolin v2.17")
        self.assertIsNotNone(message["Date"].datetime)
        self.assert_body(message.get_content(), body)

    def test_chinese_subject_body_and_name(self):
        with CaptureServer() as server:
            recipients = "%s <zhang@quendo.test>" % CHINESE_NAME
            self.assertEqual(self.send(server, recipients, CHINESE_SUBJECT, CHINESE_BODY), 0)
            _, message = self.only_message(server)
        self.assertEqual(message["Subject"], CHINESE_SUBJECT)
        self.assert_addresses(message["To"], [(CHINESE_NAME, "zhang@quendo.test")])
        self.assertEqual(message.get_content_charset(), "gb2312")
        self.assert_body(message.get_content(), CHINESE_BODY)

    def test_auth_login(self):
        with CaptureServer(user=USER, password=PASSWORD) as server:
            self.assertEqual(self.send(server, "a@quendo.test", "Login", "body", login=True), 0)
            record, _ = self.only_message(server)
        self.assertEqual(record["login"], USER)
        self.assertEqual(server.handler.logins, [("LOGIN", True)])
        self.assertIn("C: AUTH LOGIN", server.transcript())

    def test_wrong_password_is_refused(self):
        with CaptureServer(user=USER, password=PASSWORD) as server:
            result = self.send(server, "a@quendo.test", "Login", "body", login=True, password="wrong")
        self.assertEqual(result, -1)
        self.assertEqual(server.messages, [])
        self.assertEqual(server.handler.logins, [("LOGIN", False)])

    def test_several_to_recipients(self):
        recipients = "Ann <ann@quendo.test>, bob@quendo.test;  Cy Young <cy@quendo.test>"
        with CaptureServer() as server:
            self.assertEqual(self.send(server, recipients, "Several", "body"), 0)
            record, message = self.only_message(server)
        self.assertEqual(record["rcpt_tos"], ["ann@quendo.test", "bob@quendo.test", "cy@quendo.test"])
        self.assert_addresses(message["To"], [("Ann", "ann@quendo.test"), ("", "bob@quendo.test"),
                                              ("Cy Young", "cy@quendo.test")])

    def test_rejected_recipient_fails_the_send(self):
        with CaptureServer(reject_recipients=["bad@quendo.test"]) as server:
            result = self.send(server, "good@quendo.test, bad@quendo.test", "Rejected", "body")
        self.assertEqual(result, -1)
        self.assertEqual(server.messages, [])
        transcript = server.transcript()
        self.assertIn("S: 550 5.1.1 No such user here", transcript)
        self.assertNotIn("C: DATA", transcript)
        self.assertEqual(transcript[-2:], ["C: QUIT", "S: 221 Bye"])

    def test_rejected_data_fails_the_send(self):
        with CaptureServer(reject_data=True) as server:
            result = self.send(server, "a@quendo.test", "Refused", "body")
        self.assertEqual(result, -1)
        self.assertEqual(server.messages, [])
        self.assertIn("S: 554 5.6.0 Message refused", server.transcript())


class ExportedSendExTest(RoundTrip):
    """QUENDO_DLLSendEmailEx and the options, through the Python host."""

    @classmethod
    def setUpClass(cls):
        if not PROGRAMS.library:
            raise unittest.SkipTest("no --library given")
        cls.quendo = Quendo(PROGRAMS.library)

    def setUp(self):
        self.addCleanup(self.quendo.uninit)
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)

    def attachment(self, name, size):
        path = os.path.join(self.folder.name, name)
        with open(path, "wb") as out:
            out.write(bytes((index * 31 + 7) % 256 for index in range(size)))
        return path

    def send_ex(self, server, **parts):
        self.quendo.init("127.0.0.1", server.port, False, "", "", SENDER)
        self.quendo.send_ex(**parts)
        return self.only_message(server)

    def test_each_combination_of_parts_gives_its_mime_structure(self):
        self.quendo.set_option("charset", "utf-8")
        text = "Grüße aus Köln\n.a line with a dot\nprice=3€"
        html = "<p>Grüße aus <b>Köln</b></p>"
        one = self.attachment("report one.pdf", 5000)
        two = self.attachment("data.bin", 3)
        cases = [
            ("text only", dict(text=text), "text/plain", ["text/plain"], []),
            ("text and HTML", dict(text=text, html=html), "multipart/alternative",
             ["multipart/alternative", "text/plain", "text/html"], []),
            ("text and an attachment", dict(text=text, attachments=[one]), "multipart/mixed",
             ["multipart/mixed", "text/plain", "application/octet-stream"], [one]),
            ("text, HTML and attachments", dict(text=text, html=html, attachments=[one, two]),
             "multipart/mixed",
             ["multipart/mixed", "multipart/alternative", "text/plain", "text/html",
              "application/octet-stream", "application/octet-stream"], [one, two]),
        ]
        for name, parts, root_type, walk, attached in cases:
            with self.subTest(name), CaptureServer() as server:
                _, message = self.send_ex(server, to="Ann <ann@quendo.test>",
                                          subject="Grüße aus Köln", **parts)
                self.assertEqual(message["Subject"], "Grüße aus Köln")
                self.assertEqual(message.get_content_type(), root_type)
                self.assertEqual([part.get_content_type() for part in message.walk()], walk)
                texts = {content_type: (charset, body)
                         for content_type, charset, body in decoded_text_parts(message)}
                self.assertEqual(texts["text/plain"][0], "utf-8")
                self.assert_body(texts["text/plain"][1], text)
                if "html" in parts:
                    self.assertEqual(texts["text/html"][0], "utf-8")
                    self.assert_body(texts["text/html"][1], html)
                files = [part for part in message.walk() if part.get_filename()]
                self.assertEqual([part.get_filename() for part in files],
                                 [os.path.basename(path) for path in attached])
                for part, path in zip(files, attached):
                    with open(path, "rb") as original:
                        self.assertEqual(part.get_content(), original.read())

    def test_cc_is_shown_and_bcc_never(self):
        with CaptureServer() as server:
            record, message = self.send_ex(server, to="ann@quendo.test",
                                           cc="Cy <cy@quendo.test>; dee@quendo.test",
                                           bcc="Hidden One <hidden@quendo.test>", subject="Copies",
                                           text="body")
        self.assertEqual(record["rcpt_tos"], ["ann@quendo.test", "cy@quendo.test",
                                              "dee@quendo.test", "hidden@quendo.test"])
        self.assert_addresses(message["To"], [("", "ann@quendo.test")])
        self.assert_addresses(message["Cc"], [("Cy", "cy@quendo.test"), ("", "dee@quendo.test")])
        self.assertIsNone(message["Bcc"])
        self.assertNotIn(b"hidden", record["content"].lower())

    def test_sender_name_reply_to_and_mailer_options(self):
        self.quendo.set_option("charset", "utf-8")
        self.quendo.set_option("from_name", "Jürgen Müller")
        self.quendo.set_option("reply_to", "Help Desk <help@quendo.test>")
        self.quendo.set_option("mailer", "")
        with CaptureServer() as server:
            _, message = self.send_ex(server, to="ann@quendo.test", subject="s", text="b")
        self.assert_addresses(message["From"], [("Jürgen Müller", SENDER)])
        self.assert_addresses(message["Reply-To"], [("Help Desk", "help@quendo.test")])
        self.assertIsNone(message["X-Mailer"])

    def test_each_failure_raises_with_the_librarys_number_and_sentence(self):
        missing = os.path.join(self.folder.name, "missing.pdf")
        cases = [
            ("wrong password", dict(user=USER, password=PASSWORD), True, "wrong", {}, 10043,
             "login refused by 127.0.0.1: 535 5.7.8 Authentication credentials invalid"),
            ("refused recipient", dict(reject_recipients=["bad@quendo.test"]), False, "", {}, 22,
             "recipient <bad@quendo.test> refused by 127.0.0.1: 550 5.1.1 No such user here"),
            ("refused message", dict(reject_data=True), False, "", {}, 22,
             "message refused by 127.0.0.1: 554 5.6.0 Message refused"),
            ("missing attachment", {}, False, "", dict(attachments=[missing]), 2,
             "attachment %s cannot be read: the file does not exist" % missing),
        ]
        for name, server_options, login, password, parts, number, sentence in cases:
            with self.subTest(name), CaptureServer(**server_options) as server:
                self.quendo.init("127.0.0.1", server.port, login, USER, password, SENDER)
                with self.assertRaises(QuendoError) as raised:
                    self.quendo.send_ex(to="bad@quendo.test", subject="s", text="b", **parts)
                self.assertEqual(raised.exception.number, number)
                self.assertEqual(raised.exception.sentence, sentence)
                self.assertEqual(server.messages, [])

    def test_an_unknown_option_raises(self):
        with self.assertRaises(QuendoError) as raised:
            self.quendo.set_option("colour", "blue")
        self.assertEqual((raised.exception.number, raised.exception.sentence),
                         (87, 'unknown option "colour"'))


class DriverTest(RoundTrip):
    """The C++ classes directly: CRAM-MD5 and a MIME message."""

    @classmethod
    def setUpClass(cls):
        if not PROGRAMS.driver:
            raise unittest.SkipTest("no --driver given")

    def drive(self, server, *options, password=PASSWORD):
        environment = dict(os.environ, INTEROP_PASSWORD=password)
        command = [PROGRAMS.driver, "--port", str(server.port), "--from", SENDER,
                   "--password-env", "INTEROP_PASSWORD", "--user", USER]
        command += [option.encode("gb2312") if isinstance(option, str) else option
                    for option in options]
        return subprocess.run(command, env=environment, timeout=60).returncode

    def test_cram_md5_login(self):
        with CaptureServer(user=USER, password=PASSWORD) as server:
            self.assertEqual(self.drive(server, "--auth", "cram", "--to", "a@quendo.test",
                                        "--subject", "CRAM", "--body", "body"), 0)
            record, _ = self.only_message(server)
        self.assertEqual(record["login"], USER)
        self.assertEqual(server.handler.logins, [("CRAM-MD5", True)])

    def test_cram_md5_with_a_wrong_password_is_refused(self):
        with CaptureServer(user=USER, password=PASSWORD) as server:
            result = self.drive(server, "--auth", "cram", "--to", "a@quendo.test", "--body", "b",
                                password="wrong")
        self.assertEqual(result, 1)
        self.assertEqual(server.messages, [])

    def test_mime_message_with_plain_html_and_attachment(self):
        attachment = bytes((index * 7 + index // 256) % 256 for index in range(10000))
        path = os.path.join(self.scratch_folder(), "attachment.bin")
        with open(path, "wb") as out:
            out.write(attachment)
        html = "<html><body><p>%s</p>\n<p>%s</p></body></html>" % (CHINESE_SUBJECT, "h" * 200)
        with CaptureServer(user=USER, password=PASSWORD) as server:
            self.assertEqual(self.drive(server, "--auth", "login", "--to",
                                        "%s <zhang@quendo.test>, b@quendo.test" % CHINESE_NAME,
                                        "--subject", CHINESE_SUBJECT, "--body", CHINESE_BODY,
                                        "--html", html, "--attachment", path), 0)
            record, message = self.only_message(server)
        self.assertEqual(record["rcpt_tos"], ["zhang@quendo.test", "b@quendo.test"])
        self.assertEqual(message["Subject"], CHINESE_SUBJECT)
        self.assert_addresses(message["To"], [(CHINESE_NAME, "zhang@quendo.test"),
                                              ("", "b@quendo.test")])
        self.assertTrue(message.is_multipart())
        texts = {content_type: (charset, text)
                 for content_type, charset, text in decoded_text_parts(message)}
        self.assertEqual(texts["text/plain"][0], "gb2312")
        self.assert_body(texts["text/plain"][1], CHINESE_BODY)
        self.assert_body(texts["text/html"][1], html)
        attachments = [part for part in message.walk() if part.get_filename()]
        self.assertEqual(len(attachments), 1)
        self.assertEqual(attachments[0].get_filename(), "attachment.bin")
        self.assertEqual(attachments[0].get_content(), attachment)

    def scratch_folder(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        return folder.name


class QuendoSendToolTest(RoundTrip):
    """tools/quendo-send, the command-line host."""

    @classmethod
    def setUpClass(cls):
        if not PROGRAMS.quendo_send:
            raise unittest.SkipTest("no --quendo-send given")

    def tool(self, *options, environment=None):
        command = [PROGRAMS.quendo_send] + [
            option.encode("gb2312") if isinstance(option, str) else option for option in options]
        # The tool's own default variable is never inherited from outside.
        variables = {k: v for k, v in os.environ.items() if k != "QUENDO_PASSWORD"}
        variables.update(environment or {})
        return subprocess.run(command, env=variables, timeout=60, capture_output=True)

    def test_login_with_the_password_from_the_environment(self):
        body = os.path.join(self.scratch_folder(), "body.txt")
        with open(body, "wb") as out:
            out.write(CHINESE_BODY.encode("gb2312"))
        with CaptureServer(user=USER, password=PASSWORD) as server:
            run = self.tool("--server", "127.0.0.1", "--port", str(server.port), "--login",
                            "--user", USER, "--from", SENDER, "--to", "a@quendo.test",
                            "--subject", CHINESE_SUBJECT, "--body-file", body,
                            environment={"QUENDO_PASSWORD": PASSWORD})
            self.assertEqual(run.returncode, 0, run.stderr)
            record, message = self.only_message(server)
        self.assertEqual(record["login"], USER)
        self.assertEqual(message["Subject"], CHINESE_SUBJECT)
        self.assert_body(message.get_content(), CHINESE_BODY)

    def test_login_with_the_password_from_a_file(self):
        secret = os.path.join(self.scratch_folder(), "secret")
        with open(secret, "w") as out:
            out.write(PASSWORD + "\n")
        with CaptureServer(user=USER, password=PASSWORD) as server:
            run = self.tool("--server", "127.0.0.1", "--port", str(server.port), "--login",
                            "--user", USER, "--password-file", secret, "--from", SENDER,
                            "--to", "a@quendo.test", "--body", "text")
            self.assertEqual(run.returncode, 0, run.stderr)
            self.only_message(server)

    def test_refused_send_exits_with_one(self):
        with CaptureServer(reject_data=True) as server:
            run = self.tool("--server", "127.0.0.1", "--port", str(server.port), "--from", SENDER,
                            "--to", "a@quendo.test", "--body", "text")
        self.assertEqual(run.returncode, 1)

    def test_wrong_command_lines_exit_with_two_and_send_nothing(self):
        cases = [
            ("--server", "127.0.0.1", "--from", SENDER, "--to", "a@quendo.test",
             "--password", PASSWORD),
            ("--from", SENDER, "--to", "a@quendo.test"),
            ("--server", "127.0.0.1", "--from", SENDER, "--to", "a@quendo.test", "--port", "0"),
            ("--server", "127.0.0.1", "--from", SENDER, "--to", "a@quendo.test", "--login"),
            ("--server", "127.0.0.1", "--from", SENDER, "--to", "a@quendo.test",
             "--password=" + PASSWORD),
            ("--password=" + PASSWORD, "--server", "127.0.0.1"),
            ("--server", "127.0.0.1", "--from", SENDER, "--to", "a@quendo.test",
             "--body-file", self.scratch_folder()),
        ]
        for options in cases:
            with self.subTest(options=options):
                run = self.tool(*options)
                self.assertEqual(run.returncode, 2)
                # A password given the wrong way is not repeated either.
                self.assertNotIn(PASSWORD.encode(), run.stdout + run.stderr)

    def test_help_explains_the_options(self):
        run = self.tool("--help")
        self.assertEqual(run.returncode, 0)
        for option in (b"--server", b"--password-env", b"--password-file", b"--body-file"):
            self.assertIn(option, run.stdout)

    scratch_folder = DriverTest.scratch_folder


class WindowsHostTest(RoundTrip):
    """quendo.dll under Wine, loaded with LoadLibrary, sending to this side's server."""

    @classmethod
    def setUpClass(cls):
        if not PROGRAMS.windows_host:
            raise unittest.SkipTest("no --windows-host given")

    def host(self, server, login_flag, recipients, subject, body, password=PASSWORD):
        environment = dict(os.environ, WINEDEBUG="-all", QUENDO_PASSWORD=password)
        command = ["wine", PROGRAMS.windows_host, str(server.port), str(login_flag), USER, SENDER,
                   recipients, subject.encode("gb2312").hex(), body.encode("gb2312").hex()]
        return subprocess.run(command, env=environment, timeout=120,
                              cwd=os.path.dirname(PROGRAMS.windows_host)).returncode

    def test_plain_send(self):
        with CaptureServer() as server:
            self.assertEqual(self.host(server, 0, "Ann <ann@quendo.test>", CHINESE_SUBJECT,
                                       CHINESE_BODY), 0)
            record, message = self.only_message(server)
        self.assertEqual(record["rcpt_tos"], ["ann@quendo.test"])
        self.assertEqual(message["Subject"], CHINESE_SUBJECT)
        self.assert_body(message.get_content(), CHINESE_BODY)
        self.assertTrue(any(line.startswith("C: HELO ") for line in server.transcript()))

    def test_auth_login(self):
        with CaptureServer(user=USER, password=PASSWORD) as server:
            self.assertEqual(self.host(server, 1, "a@quendo.test", "Login", "body"), 0)
            record, _ = self.only_message(server)
        self.assertEqual(record["login"], USER)
        self.assertEqual(server.handler.logins, [("LOGIN", True)])


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--library")
    parser.add_argument("--driver")
    parser.add_argument("--windows-host")
    parser.add_argument("--quendo-send")
    arguments, rest = parser.parse_known_args()
    PROGRAMS.library = arguments.library
    PROGRAMS.driver = arguments.driver
    PROGRAMS.quendo_send = arguments.quendo_send
    PROGRAMS.windows_host = arguments.windows_host and os.path.abspath(arguments.windows_host)
    # The library's log lines go to a file of their own rather than between
    # the test results.
    with tempfile.TemporaryDirectory(prefix="quendo-interop-") as folder:
        os.environ.setdefault("LOG4C_FILE", os.path.join(folder, "quendo.log"))
        run = unittest.main(argv=[sys.argv[0]] + rest, verbosity=2, exit=False)
    sys.exit(0 if run.result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
