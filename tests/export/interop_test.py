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
import base64
import os
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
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
             ["multipart/mixed", "text/plain", "application/pdf"], [one]),
            ("text, HTML and attachments", dict(text=text, html=html, attachments=[one, two]),
             "multipart/mixed",
             ["multipart/mixed", "multipart/alternative", "text/plain", "text/html",
              "application/pdf", "application/octet-stream"], [one, two]),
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

    def test_a_file_name_beyond_ascii_is_labelled_with_the_messages_charset(self):
        self.quendo.set_option("charset", "utf-8")
        path = self.attachment("报告 一.pdf", 100)
        with CaptureServer() as server:
            _, message = self.send_ex(server, to="ann@quendo.test", subject="s", text="b",
                                      attachments=[path])
        files = [part for part in message.walk() if part.get_filename()]
        self.assertEqual([part.get_filename() for part in files], ["报告 一.pdf"])
        # The file's bytes are no text: its part names no charset at all.
        self.assertIsNone(files[0].get_content_charset())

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
            ("wrong password", dict(user=USER, password=PASSWORD), True, "wrong", {}, 20003,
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


def make_certificate(folder, name, alternative_names):
    """A self-signed certificate and its key, made with the openssl program."""
    certificate = os.path.join(folder, name + ".pem")
    key = os.path.join(folder, name + ".key")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                    "-keyout", key, "-out", certificate, "-subj", "/CN=" + name,
                    "-addext", "subjectAltName=" + alternative_names],
                   check=True, capture_output=True, timeout=60)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(certificate, key)
    return certificate, context


class ExportedTlsTest(RoundTrip):
    """The options security, ca_file and verify against aiosmtpd with TLS."""

    @classmethod
    def setUpClass(cls):
        if not PROGRAMS.library:
            raise unittest.SkipTest("no --library given")
        cls.quendo = Quendo(PROGRAMS.library)
        cls.folder = tempfile.TemporaryDirectory()
        cls.certificate, cls.context = make_certificate(cls.folder.name, "localhost",
                                                        "IP:127.0.0.1,DNS:localhost")
        cls.other_certificate, cls.other_context = make_certificate(
            cls.folder.name, "other.example", "DNS:other.example")

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def setUp(self):
        self.addCleanup(self.quendo.uninit)

    def send(self, server, options):
        for name, value in options:
            self.quendo.set_option(name, value)
        self.quendo.init("127.0.0.1", server.port, True, USER, PASSWORD, SENDER)
        self.quendo.send_ex("a@quendo.test", subject="over TLS", text="secret text")

    def test_a_verified_server_gets_the_login_and_the_message_over_tls(self):
        cases = [
            ("STARTTLS", dict(tls_context=self.context), "starttls"),
            ("implicit TLS", dict(tls_context=self.context, implicit_tls=True), "tls"),
        ]
        for name, server_options, security in cases:
            with self.subTest(name), CaptureServer(user=USER, password=PASSWORD,
                                                   **server_options) as server:
                self.send(server, [("security", security), ("ca_file", self.certificate)])
                record, message = self.only_message(server)
                self.assertEqual(record["login"], USER)
                self.assertEqual(message["Subject"], "over TLS")
                if security == "starttls":
                    self.assertIn("C: STARTTLS", server.transcript())

    def test_verify_none_accepts_any_certificate(self):
        with CaptureServer(user=USER, password=PASSWORD, tls_context=self.other_context) as server:
            self.send(server, [("security", "starttls"), ("verify", "none")])
            self.only_message(server)

    def test_each_tls_failure_has_its_number_and_sends_no_credentials(self):
        cases = [
            ("an unknown issuer", self.context, [], 20002, "TLS handshake failed with"),
            ("another name", self.other_context, [("ca_file", self.other_certificate)], 20002,
             "TLS handshake failed with"),
            ("no STARTTLS offered", None, [], 20001, "STARTTLS failed with"),
        ]
        for name, context, options, number, sentence in cases:
            with self.subTest(name), CaptureServer(user=USER, password=PASSWORD,
                                                   tls_context=context) as server:
                with self.assertRaises(QuendoError) as raised:
                    self.send(server, [("security", "starttls")] + options)
                self.assertEqual(raised.exception.number, number)
                self.assertTrue(raised.exception.sentence.startswith(
                    sentence + " 127.0.0.1:%d" % server.port), raised.exception.sentence)
                self.assertEqual(server.handler.logins, [])
                self.assertEqual(server.messages, [])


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

    def base(self, server, *more):
        return ("--server", "127.0.0.1", "--port", str(server.port), "--from", SENDER) + more

    def test_login_with_the_password_from_the_environment(self):
        body = os.path.join(self.scratch_folder(), "body.txt")
        with open(body, "wb") as out:
            out.write(CHINESE_BODY.encode("gb2312"))
        with CaptureServer(user=USER, password=PASSWORD) as server:
            run = self.tool(*self.base(server, "--login", "--user", USER, "--to", "a@quendo.test",
                                       "--charset", "gb2312", "--subject", CHINESE_SUBJECT,
                                       "--body-file", body),
                            environment={"QUENDO_PASSWORD": PASSWORD})
            self.assertEqual(run.returncode, 0, run.stderr)
            record, message = self.only_message(server)
        self.assertEqual(record["login"], USER)
        self.assertEqual(message["Subject"], CHINESE_SUBJECT)
        self.assertEqual(message.get_content_charset(), "gb2312")
        self.assert_body(message.get_content(), CHINESE_BODY)
        # Quiet: a sent message prints nothing.
        self.assertEqual((run.stdout, run.stderr), (b"", b""))

    def test_login_with_the_password_from_a_file(self):
        secret = os.path.join(self.scratch_folder(), "secret")
        with open(secret, "w") as out:
            out.write(PASSWORD + "\n")
        with CaptureServer(user=USER, password=PASSWORD) as server:
            run = self.tool(*self.base(server, "--auth", "cram-md5", "--user", USER,
                                       "--password-file", secret, "--to", "a@quendo.test",
                                       "--body", "text"))
            self.assertEqual(run.returncode, 0, run.stderr)
            self.only_message(server)
        self.assertEqual(server.handler.logins, [("CRAM-MD5", True)])

    def test_everything_a_message_can_carry(self):
        folder = self.scratch_folder()
        html = os.path.join(folder, "page.html")
        with open(html, "w", encoding="utf-8") as out:
            out.write("<p>Grüße aus Köln</p>")
        attachments = []
        for name, size in (("one.bin", 100), ("two words.dat", 7)):
            attachments.append(os.path.join(folder, name))
            with open(attachments[-1], "wb") as out:
                out.write(os.urandom(size))
        body = "Grüße aus Köln\nzweite Zeile"
        with CaptureServer() as server:
            command = ("--server", "127.0.0.1", "--port", str(server.port),
                       "--from", "Jürgen Müller <%s>" % SENDER, "--to", "ann@quendo.test",
                       "--to", "bob@quendo.test", "--cc", "cy@quendo.test",
                       "--bcc", "hidden@quendo.test", "--bcc", "also.hidden@quendo.test",
                       "--subject", "Grüße", "--body-file", "-", "--html-file", html,
                       "--attach", attachments[0], "--attach", attachments[1], "--timeout", "20")
            run = subprocess.run([PROGRAMS.quendo_send] + list(command), input=body.encode(),
                                 timeout=60, capture_output=True)
            self.assertEqual(run.returncode, 0, run.stderr)
            record, message = self.only_message(server)
        self.assertEqual(record["rcpt_tos"], ["ann@quendo.test", "bob@quendo.test",
                                              "cy@quendo.test", "hidden@quendo.test",
                                              "also.hidden@quendo.test"])
        self.assert_addresses(message["From"], [("Jürgen Müller", SENDER)])
        self.assert_addresses(message["Cc"], [("", "cy@quendo.test")])
        self.assertNotIn(b"hidden", record["content"])
        self.assertEqual(message["Subject"], "Grüße")
        self.assertEqual([part.get_content_type() for part in message.walk()],
                         ["multipart/mixed", "multipart/alternative", "text/plain", "text/html",
                          "application/octet-stream", "application/octet-stream"])
        texts = {content_type: (charset, text)
                 for content_type, charset, text in decoded_text_parts(message)}
        self.assertEqual(texts["text/plain"][0], "utf-8")
        self.assert_body(texts["text/plain"][1], body)
        self.assertEqual([part.get_filename() for part in message.walk() if part.get_filename()],
                         ["one.bin", "two words.dat"])

    def test_verbose_prints_the_dialogue_with_the_credentials_masked(self):
        with CaptureServer(user=USER, password=PASSWORD) as server:
            run = self.tool(*self.base(server, "-v", "--login", "--user", USER,
                                       "--to", "a@quendo.test", "--body", "secret body text"),
                            environment={"QUENDO_PASSWORD": PASSWORD})
            self.assertEqual(run.returncode, 0, run.stderr)
        dialogue = "\n".join(line for line in run.stderr.decode("latin-1").splitlines()
                             if " Smtp:" in line)
        for line in ("C: AUTH LOGIN", "S: 334 VXNlcm5hbWU6", "C: ****", "S: 235",
                     "C: MAIL FROM:<%s>" % SENDER, "C: RCPT TO:<a@quendo.test>", "C: DATA",
                     "C: QUIT"):
            self.assertIn(line, dialogue)
        for secret in (PASSWORD, base64.b64encode(PASSWORD.encode()).decode(),
                       base64.b64encode(USER.encode()).decode(), "secret body text"):
            self.assertNotIn(secret, dialogue)

    def test_each_kind_of_failure_has_its_exit_status_and_sentence(self):
        missing = os.path.join(self.scratch_folder(), "missing.bin")
        closed = CaptureServer().start()
        closed_port = closed.port
        closed.stop()
        cases = [
            ("cannot connect", {}, ("--port", str(closed_port)), {}, 3, "cannot connect to"),
            ("login refused", dict(user=USER, password=PASSWORD), ("--login", "--user", USER),
             {"QUENDO_PASSWORD": "wrong"}, 5, "login refused by 127.0.0.1: 535"),
            ("recipient refused", dict(reject_recipients=["a@quendo.test"]), (), {}, 6,
             "recipient <a@quendo.test> refused by 127.0.0.1: 550"),
            ("message refused", dict(reject_data=True), (), {}, 7,
             "message refused by 127.0.0.1: 554"),
            ("missing attachment", {}, ("--attach", missing), {}, 8,
             "attachment %s cannot be read" % missing),
            ("missing body file", {}, ("--body-file", missing), {}, 8, "cannot read"),
            ("body file is a folder", {}, ("--body-file", self.scratch_folder()), {}, 8,
             "cannot read"),
            ("refused option value", {}, ("--security", "ssl"), {}, 2,
             "option security: value \"ssl\""),
        ]
        for name, server_options, more, environment, status, sentence in cases:
            with self.subTest(name), CaptureServer(**server_options) as server:
                run = self.tool(*(self.base(server, "--to", "a@quendo.test") + more),
                                environment=environment)
                self.assertEqual(run.returncode, status, run.stderr)
                self.assertIn(("quendo-send: " + sentence).encode(), run.stderr)
                self.assertEqual(server.messages, [])

    def test_refused_recipients_are_listed_and_the_others_get_the_message(self):
        with CaptureServer(reject_recipients=["b@quendo.test"]) as server:
            run = self.tool(*self.base(server, "--to", "a@quendo.test, b@quendo.test",
                                       "--partial-delivery", "--body", "text"))
            self.assertEqual(run.returncode, 0, run.stderr)
            record, _ = self.only_message(server)
        self.assertEqual(record["rcpt_tos"], ["a@quendo.test"])
        self.assertTrue(run.stderr.startswith(b"quendo-send: refused: b@quendo.test 550 "),
                        run.stderr)

    def test_a_message_whose_end_is_unanswered_may_have_been_delivered(self):
        """A server that takes the whole message and then drops the
        connection: exit status 9, never the one of a refusal."""
        listener = socket.create_server(("127.0.0.1", 0))
        port = listener.getsockname()[1]

        def serve():
            connection, _ = listener.accept()
            with connection, connection.makefile("rwb") as stream:
                def reply(text):
                    stream.write(text + b"\r\n")
                    stream.flush()
                reply(b"220 ready")
                for answer in (b"250 hello", b"250 ok", b"250 ok", b"354 go ahead"):
                    stream.readline()
                    reply(answer)
                while stream.readline() not in (b".\r\n", b""):
                    pass
        server = threading.Thread(target=serve)
        server.start()
        try:
            run = self.tool("--server", "127.0.0.1", "--port", str(port), "--from", SENDER,
                            "--to", "a@quendo.test", "--body", "text", "--timeout", "5")
        finally:
            server.join(timeout=30)
            listener.close()
        self.assertEqual(run.returncode, 9, run.stderr)
        self.assertIn(b"the server may have accepted the message; do not resend blindly",
                      run.stderr)

    def test_tls_from_the_command_line(self):
        folder = self.scratch_folder()
        certificate, context = make_certificate(folder, "localhost", "IP:127.0.0.1")
        cases = [
            ("verified", ("--security", "starttls", "--ca-file", certificate), 0, b""),
            ("not verified", ("--security", "starttls", "--no-verify"), 0, b""),
            ("unknown issuer", ("--security", "starttls"), 4,
             b"quendo-send: TLS handshake failed with 127.0.0.1:"),
            ("missing CA file", ("--security", "tls", "--ca-file", certificate + ".missing"), 8,
             b"quendo-send: option ca_file: value"),
        ]
        for name, more, status, printed in cases:
            with self.subTest(name), CaptureServer(tls_context=context) as server:
                run = self.tool(*(self.base(server, "--to", "a@quendo.test") + more))
                self.assertEqual(run.returncode, status, run.stderr)
                self.assertTrue(run.stderr.startswith(printed), run.stderr)
                self.assertEqual(len(server.messages), 1 if status == 0 else 0)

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
            ("--server", "127.0.0.1", "--from", SENDER, "--to", "a@quendo.test", "--timeout", "0"),
            ("--server", "127.0.0.1", "--from", "Ann <ann@quendo.test", "--to", "a@quendo.test"),
        ]
        for options in cases:
            with self.subTest(options=options):
                run = self.tool(*options)
                self.assertEqual(run.returncode, 2)
                # A password given the wrong way is not repeated either.
                self.assertNotIn(PASSWORD.encode(), run.stdout + run.stderr)
        for flag in (("--colour", "blue"), ("--colour",), ("-x",)):
            with self.subTest(flag=flag):
                run = self.tool("--server", "127.0.0.1", *flag)
                self.assertEqual(run.returncode, 2)
                self.assertIn(b"unknown option: " + flag[0].encode(), run.stderr)

    def test_help_and_version_have_the_usual_shape(self):
        run = self.tool("--help")
        self.assertEqual(run.returncode, 0)
        self.assertTrue(run.stdout.startswith(b"Usage: quendo-send "))
        for option in (b"--server", b"--password-env", b"--password-file", b"--body-file",
                       b"--security", b"--attach", b"--html-file", b"--version", b"Exit status:"):
            self.assertIn(option, run.stdout)
        for status in range(9):
            self.assertIn(b"\n  %d  " % status, run.stdout)
        version = self.tool("--version")
        self.assertEqual(version.returncode, 0)
        self.assertRegex(version.stdout.decode(), r"^quendo-send \d+\.\d+\.\d+\n$")

    scratch_folder = DriverTest.scratch_folder


class WindowsHostTest(RoundTrip):
    """quendo.dll under Wine, loaded with LoadLibrary, sending to this side's server."""

    @classmethod
    def setUpClass(cls):
        if not PROGRAMS.windows_host:
            raise unittest.SkipTest("no --windows-host given")

    def host(self, server, login_flag, recipients, subject, body, password=PASSWORD,
             options=(), ex=None, charset="gb2312", server_name="127.0.0.1"):
        environment = dict(os.environ, WINEDEBUG="-all", QUENDO_PASSWORD=password,
                           QUENDO_SERVER=server_name)
        command = ["wine", PROGRAMS.windows_host, str(server.port), str(login_flag), USER, SENDER,
                   recipients, subject.encode(charset).hex(), body.encode(charset).hex()]
        command += list(options)
        if ex is not None:
            cc, bcc, html, attachments = ex
            command += ["--ex", cc, bcc, html.encode(charset).hex(), attachments]
        return subprocess.run(command, env=environment, timeout=120, capture_output=True,
                              cwd=os.path.dirname(PROGRAMS.windows_host))

    def test_plain_send(self):
        with CaptureServer() as server:
            run = self.host(server, 0, "Ann <ann@quendo.test>", CHINESE_SUBJECT, CHINESE_BODY)
            self.assertEqual(run.returncode, 0, run.stdout)
            record, message = self.only_message(server)
        self.assertEqual(record["rcpt_tos"], ["ann@quendo.test"])
        self.assertEqual(message["Subject"], CHINESE_SUBJECT)
        self.assert_body(message.get_content(), CHINESE_BODY)
        self.assertTrue(any(line.startswith("C: HELO ") for line in server.transcript()))

    def test_auth_login(self):
        with CaptureServer(user=USER, password=PASSWORD) as server:
            run = self.host(server, 1, "a@quendo.test", "Login", "body")
            self.assertEqual(run.returncode, 0, run.stdout)
            record, _ = self.only_message(server)
        self.assertEqual(record["login"], USER)
        self.assertEqual(server.handler.logins, [("LOGIN", True)])

    def test_options_and_the_rich_send_through_the_ordinals(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        attachment = os.path.join(folder.name, "data.bin")
        with open(attachment, "wb") as out:
            out.write(bytes(range(256)))
        text, html = "Grüße aus Köln", "<p>Grüße aus <b>Köln</b></p>"
        with CaptureServer(user=USER, password=PASSWORD) as server:
            run = self.host(server, 1, "ann@quendo.test", "Grüße", text, charset="utf-8",
                            options=("charset=utf-8", "from_name=Ann Example", "auth=cram-md5"),
                            ex=("cy@quendo.test", "hidden@quendo.test", html,
                                "Z:" + attachment.replace("/", "\\")))
            self.assertEqual(run.returncode, 0, run.stdout)
            record, message = self.only_message(server)
        self.assertEqual(server.handler.logins, [("CRAM-MD5", True)])
        self.assertEqual(record["rcpt_tos"], ["ann@quendo.test", "cy@quendo.test",
                                              "hidden@quendo.test"])
        self.assertNotIn(b"hidden", record["content"])
        self.assertEqual(message["Subject"], "Grüße")
        self.assert_addresses(message["From"], [("Ann Example", SENDER)])
        self.assertEqual([part.get_content_type() for part in message.walk()],
                         ["multipart/mixed", "multipart/alternative", "text/plain", "text/html",
                          "application/octet-stream"])
        files = [part for part in message.walk() if part.get_filename()]
        self.assertEqual(files[0].get_filename(), "data.bin")
        self.assertEqual(files[0].get_content(), bytes(range(256)))

    def test_starttls_with_a_ca_file(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        certificate, context = make_certificate(folder.name, "localhost", "DNS:localhost")
        windows_path = "Z:" + certificate.replace("/", "\\")
        with CaptureServer(user=USER, password=PASSWORD, tls_context=context) as server:
            run = self.host(server, 1, "a@quendo.test", "over TLS", "body", server_name="localhost",
                            options=("security=starttls", "ca_file=" + windows_path))
            self.assertEqual(run.returncode, 0, run.stdout)
            record, message = self.only_message(server)
        self.assertEqual(record["login"], USER)
        self.assertIn("C: STARTTLS", server.transcript())
        self.assertEqual(message["Subject"], "over TLS")

    def test_failures_leave_their_number_and_sentence(self):
        with CaptureServer(user=USER, password=PASSWORD) as server:
            run = self.host(server, 1, "a@quendo.test", "Login", "body", password="wrong",
                            ex=("", "", "", ""))
        self.assertEqual(run.returncode, 1)
        self.assertIn(b"last error 20003: login refused by 127.0.0.1: 535", run.stdout)
        with CaptureServer() as server:
            run = self.host(server, 0, "a@quendo.test", "s", "b", options=("colour=blue",))
        self.assertEqual(run.returncode, 2)
        self.assertIn(b'last error 87: unknown option "colour"', run.stdout)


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
