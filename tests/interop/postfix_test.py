#!/usr/bin/python3
"""The library's messages against a real, strictly configured MTA: a
throwaway Postfix instance that this test starts on 127.0.0.1 and a free
port, with its own configuration, queue and data folders under a temporary
folder, delivering into Maildirs there. Every delivered copy is parsed with
Python's email package (policy default and compat32) and compared with what
was sent: headers decoded, body equal, no defects, no line longer than 998
octets, header lines folded at 78 where a fold is possible. One copy of each
case also goes through a second hop, Postfix's own SMTP client, which is
where overlong lines used to bounce.

  postfix_test.py --driver mta_driver [--library libquendo.so]

Needs root (Postfix's master runs its services as the postfix user) and
Debian's postfix and sasl2-bin; exits 77 (skipped) without root.
"""

import argparse
import atexit
import ctypes
import email
import email.policy
import glob
import grp
import os
import pwd
import shutil
import signal
import smtplib
import socket
import ssl
import subprocess
import sys
import tempfile
import time
import unittest

ARGS = argparse.Namespace(driver=None, library=None)
SKIPPED = 77

DOMAIN = "quendo.test"
RELAY_DOMAIN = "relay.quendo.test"
SENDER = "sender@" + DOMAIN
SASL_USER, SASL_PASSWORD = "interop", "pa55-w0rd"
POSTFIX_SBIN = "/usr/sbin"
DAEMON_DIRECTORY = "/usr/lib/postfix/sbin"


MAILBOXES = (["sender", "long-subject", "doe", "ann", "obrien", "zhang", "back", "utf8", "blanks",
              "files", "secure", "partial", "queued", "sized", "inline"] +
             ["recipient.number.%02d" % i for i in range(20)])
# Internationalised addresses: a UTF-8 local part (only with SMTPUTF8) and a
# domain of Chinese labels, which the library sends as its A-labels to a
# server without SMTPUTF8.
UTF8_LOCAL_ADDRESS = "用户@" + DOMAIN
IDN_DOMAIN, IDN_A_LABELS = "例子.中国", "xn--fsqu00a.xn--fiqs8s"


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class Postfix:
    """One throwaway instance; stop() is safe to call more than once."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="quendo-postfix-")
        self.config = os.path.join(self.root, "etc")
        self.queue = os.path.join(self.root, "spool")
        self.mail = os.path.join(self.root, "mail")
        self.port, self.hop_port = free_port(), free_port()
        self.ascii_port, self.utf8_port = free_port(), free_port()
        self.running = False
        self.master = None

    def path(self, *names):
        return os.path.join(self.root, *names)

    def write(self, name, text):
        with open(os.path.join(self.config, name), "w", encoding="utf-8") as out:
            out.write(text)

    def configure(self):
        postfix = pwd.getpwnam("postfix")
        # The services run as the postfix user and must reach their folders.
        os.chmod(self.root, 0o755)
        os.makedirs(self.config)
        os.makedirs(os.path.join(self.config, "sasl"))
        os.makedirs(self.queue)
        for folder in (self.path("data"), self.mail):
            os.makedirs(folder)
            os.chown(folder, postfix.pw_uid, postfix.pw_gid)
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                        "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost",
                        "-keyout", self.path("etc", "key.pem"),
                        "-out", self.path("etc", "cert.pem")],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.write("main.cf", self.main_cf(postfix))
        self.write("master.cf", self.master_cf())
        # One Maildir for each recipient of the cases, and one for each copy
        # relayed through the second hop.
        self.write("mailboxes", "".join("%s@%s %s/\n" % (name, DOMAIN, name)
                                        for box in MAILBOXES for name in (box, "hop-" + box)) +
                   "%s utf8-local/\nidn@%s idn/\n" % (UTF8_LOCAL_ADDRESS, IDN_A_LABELS))
        self.write("transport", "%s smtp:[127.0.0.1]:%d\n" % (RELAY_DOMAIN, self.hop_port))
        self.write("hop_recipients", "/^(.+)@%s$/ hop-$1@%s\n" % (
            RELAY_DOMAIN.replace(".", "\\."), DOMAIN))
        # Physical body lines; header lines are checked on the delivered copy.
        self.write("body_checks", "/^.{999}/ REJECT body line longer than 998 octets\n")
        self.write("sasl/smtpd.conf", "pwcheck_method: auxprop\nauxprop_plugin: sasldb\n"
                   "mech_list: PLAIN LOGIN\nsasldb_path: %s\n" % self.path("etc", "sasldb2"))
        subprocess.run(["saslpasswd2", "-f", self.path("etc", "sasldb2"), "-p", "-c", "-u",
                        DOMAIN, SASL_USER], input=SASL_PASSWORD.encode(), check=True)
        os.chown(self.path("etc", "sasldb2"), postfix.pw_uid, postfix.pw_gid)

    def main_cf(self, postfix):
        settings = {
            "compatibility_level": "3.6",
            "queue_directory": self.queue,
            "data_directory": self.path("data"),
            "mail_owner": "postfix",
            "setgid_group": "postdrop",
            "maillog_file": self.path("maillog"),
            "maillog_file_prefixes": self.root,
            "myhostname": "mx.quendo.test",
            "mydomain": DOMAIN,
            "myorigin": DOMAIN,
            "mydestination": "",
            "inet_interfaces": "127.0.0.1",
            "inet_protocols": "ipv4",
            "mynetworks": "127.0.0.0/8",
            "relay_domains": RELAY_DOMAIN,
            "transport_maps": "texthash:" + self.path("etc", "transport"),
            "virtual_mailbox_domains": DOMAIN + ", " + IDN_A_LABELS,
            "virtual_mailbox_base": self.mail,
            "virtual_mailbox_maps": "texthash:" + self.path("etc", "mailboxes"),
            "virtual_uid_maps": "static:%d" % postfix.pw_uid,
            "virtual_gid_maps": "static:%d" % postfix.pw_gid,
            "virtual_minimum_uid": str(postfix.pw_uid),
            "alias_maps": "",
            "alias_database": "",
            "local_recipient_maps": "",
            # Strict: what a careful receiver refuses.
            "smtpd_helo_required": "yes",
            "smtpd_helo_restrictions": "reject_invalid_helo_hostname",
            "strict_rfc821_envelopes": "yes",
            "smtpd_forbid_bare_newline": "reject",
            "smtpd_forbid_bare_newline_exclusions": "",
            "smtpd_data_restrictions": "reject_unauth_pipelining",
            "strict_7bit_headers": "yes",
            "strict_8bitmime_body": "yes",
            "strict_mime_encoding_domain": "yes",
            "header_size_limit": "16384",
            "message_size_limit": "4194304",
            "smtputf8_enable": "yes",
            "body_checks": "regexp:" + self.path("etc", "body_checks"),
            "smtpd_relay_restrictions":
                "permit_mynetworks, permit_sasl_authenticated, reject_unauth_destination",
            # STARTTLS and Cyrus SASL with the test's own certificate and sasldb.
            "smtpd_tls_cert_file": self.path("etc", "cert.pem"),
            "smtpd_tls_key_file": self.path("etc", "key.pem"),
            "smtpd_tls_security_level": "may",
            "smtpd_tls_auth_only": "yes",
            "smtpd_tls_received_header": "yes",
            "smtpd_sasl_authenticated_header": "yes",
            "smtpd_sasl_auth_enable": "yes",
            "smtpd_sasl_type": "cyrus",
            "smtpd_sasl_path": "smtpd",
            "cyrus_sasl_config_path": self.path("etc", "sasl"),
            "smtpd_sasl_local_domain": DOMAIN,
            # The second hop: the SMTP client keeps lines within 998 octets.
            "smtp_line_length_limit": "998",
            "smtp_tls_security_level": "none",
            "maximal_queue_lifetime": "1m",
            "bounce_queue_lifetime": "1m",
        }
        return "".join("%s = %s\n" % item for item in settings.items())

    def master_cf(self):
        services = [
            "127.0.0.1:%d inet n - n - - smtpd" % self.port,
            "127.0.0.1:%d inet n - n - - smtpd -o myhostname=hop.quendo.test "
            "-o cleanup_service_name=hopcleanup" % self.hop_port,
            "hopcleanup unix n - n - 0 cleanup -o recipient_canonical_classes=envelope_recipient "
            "-o recipient_canonical_maps=regexp:%s"
            % self.path("etc", "hop_recipients"),
            # A server without SMTPUTF8, for the A-label and refusal cases.
            "127.0.0.1:%d inet n - n - - smtpd -o smtputf8_enable=no" % self.ascii_port,
            # For UTF-8 addresses: their header lines are UTF-8 by RFC 6532,
            # which strict_7bit_headers, a check older than SMTPUTF8, refuses.
            "127.0.0.1:%d inet n - n - - smtpd -o cleanup_service_name=utf8cleanup" %
            self.utf8_port,
            "utf8cleanup unix n - n - 0 cleanup -o strict_7bit_headers=no",
            "cleanup unix n - n - 0 cleanup",
            "qmgr unix n - n 300 1 qmgr",
            "tlsmgr unix - - n 1000? 1 tlsmgr",
            "rewrite unix - - n - - trivial-rewrite",
            "bounce unix - - n - 0 bounce",
            "defer unix - - n - 0 bounce",
            "trace unix - - n - 0 bounce",
            "verify unix - - n - 1 verify",
            "flush unix n - n 1000? 0 flush",
            "proxymap unix - - n - - proxymap",
            "smtp unix - - n - - smtp",
            "relay unix - - n - - smtp",
            "showq unix n - n - - showq",
            "error unix - - n - - error",
            "retry unix - - n - - error",
            "discard unix - - n - - discard",
            "virtual unix - n n - - virtual",
            "anvil unix - - n - 1 anvil",
            "scache unix - - n - 1 scache",
            "postlog unix-dgram n - n - 1 postlogd",
        ]
        return "\n".join(services) + "\n"

    def postfix(self, *command):
        return subprocess.run([os.path.join(POSTFIX_SBIN, "postfix"), "-c", self.config] +
                              list(command), stdout=subprocess.PIPE, stderr=subprocess.STDOUT)

    def start(self):
        self.configure()
        # "check" makes the queue's folders; the master then runs in the
        # foreground as this process's child, and dies with it whatever ends
        # this process.
        checked = self.postfix("check")
        if checked.returncode != 0:
            raise RuntimeError("postfix check failed:\n" + checked.stdout.decode() + self.log())
        self.master = subprocess.Popen(
            [os.path.join(DAEMON_DIRECTORY, "master"), "-c", self.config, "-d"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, preexec_fn=die_with_parent)
        self.running = True
        for port in (self.port, self.hop_port, self.ascii_port, self.utf8_port):
            self.wait_for_port(port)

    def wait_for_port(self, port):
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline:
            try:
                with socket.create_connection(("127.0.0.1", port), timeout=1) as connection:
                    if connection.recv(512).startswith(b"220"):
                        return
            except OSError:
                time.sleep(0.05)
        raise RuntimeError("postfix does not listen on %d\n%s" % (port, self.log()))

    def log(self):
        try:
            with open(self.path("maillog"), errors="replace") as log:
                return log.read()[-4000:]
        except OSError:
            return ""

    def delivered(self, mailbox, count, timeout=20):
        """The raw copies in `mailbox`, once there are `count` of them."""
        deadline = time.monotonic() + timeout
        pattern = os.path.join(self.mail, mailbox, "new", "*")
        while time.monotonic() < deadline:
            files = sorted(glob.glob(pattern))
            if len(files) >= count:
                copies = []
                for name in files:
                    with open(name, "rb") as copy:
                        copies.append(copy.read())
                return copies
            time.sleep(0.05)
        raise AssertionError("%s: %d of %d copies arrived\n%s" % (
            mailbox, len(glob.glob(pattern)), count, self.log()))

    def stop(self):
        if self.running:
            self.running = False
            self.master.terminate()
            try:
                self.master.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.master.kill()
                self.master.wait()
        shutil.rmtree(self.root, ignore_errors=True)


def die_with_parent():
    """In the child before it runs: the kernel kills it when this process
    ends, also when this process is killed outright (a test time-out)."""
    libc = ctypes.CDLL("libc.so.6", use_errno=True)
    libc.prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG


INSTANCE = None


def stop_instance(*_):
    if INSTANCE is not None:
        INSTANCE.stop()


def stop_on_signal(number, _frame):
    stop_instance()
    sys.exit(128 + number)


def setUpModule():
    global INSTANCE
    INSTANCE = Postfix()
    atexit.register(stop_instance)
    for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, stop_on_signal)
    INSTANCE.start()


def tearDownModule():
    stop_instance()


# ---- The cases --------------------------------------------------------------

def gb(text):
    return text.encode("gb2312")


GB_SUBJECT = "测试" * 81 + "中"  # 163 characters, a 1,000-octet line once
TWENTY = ["Recipient Number %02d <recipient.number.%02d@%s>" % (i, i, DOMAIN) for i in range(20)]
UTF8_SUBJECT = "Grüße aus Köln — 😀 " * 6 + "中文的主题"
ATTACHMENT = bytes((i * 37 + 11) % 256 for i in range(5000))


class DeliveredCopies(unittest.TestCase):
    """Each case sends one message and checks every copy Postfix delivered."""

    maxDiff = None

    def send(self, name, to, subject, body, charset="gb2312", from_name=b"Sender",
             attachments=()):
        folder = tempfile.mkdtemp(prefix=name + "-", dir=INSTANCE.root)

        def file_of(label, data):
            path = os.path.join(folder, label)
            with open(path, "wb") as out:
                out.write(data)
            return path

        command = [ARGS.driver, "--port", str(INSTANCE.port), "--from", SENDER,
                   "--charset", charset, "--from-name", file_of("from-name", from_name),
                   "--to", file_of("to", to), "--subject", file_of("subject", subject),
                   "--body", file_of("body", body)]
        for index, (title, data) in enumerate(attachments):
            command += ["--attachment", file_of("attachment%d" % index, data),
                        "--title", file_of("title%d" % index, title)]
        run = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                             timeout=30)
        self.assertEqual(run.returncode, 0, run.stdout.decode(errors="replace") + INSTANCE.log())

    def parsed(self, raw):
        self.check_lines(raw)
        for policy in (email.policy.default, email.policy.compat32):
            message = email.message_from_bytes(raw, policy=policy)
            for part in message.walk():
                self.assertEqual(part.defects, [], "%s: %s" % (policy, part.get_content_type()))
        return email.message_from_bytes(raw, policy=email.policy.default)

    def check_lines(self, raw):
        header, _, body = raw.partition(b"\n\n")
        for line in raw.split(b"\n"):
            self.assertLessEqual(len(line.rstrip(b"\r")), 998)
        for line in header.split(b"\n"):
            # Postfix adds its own Received and Return-Path lines.
            if line.startswith((b"Received:", b"Return-Path:", b"Delivered-To:")):
                continue
            if len(line) > 78:
                self.assertNotIn(b" ", line.strip()[1:], "a foldable header line: %r" % line)

    def check_body(self, message, sent, charset, before_attachment=False):
        part = message if not message.is_multipart() else next(iter(message.iter_parts()))
        self.assertEqual(part.get_content_charset(), charset)
        # Every SMTP message ends with a line break, and an attachment's part
        # header opens with an empty line that the reader counts to the part
        # before it.
        expected = sent if sent.endswith("\n") else sent + "\n"
        if before_attachment:
            expected += "\n"
        self.assertEqual(part.get_content().replace("\r\n", "\n"), expected)

    def check_both_hops(self, mailbox, count, check):
        """`check` on every copy of the direct delivery and of the relayed one."""
        for raw in INSTANCE.delivered(mailbox, count):
            check(self.parsed(raw))
        for raw in INSTANCE.delivered("hop-" + mailbox, count):
            check(self.parsed(raw))

    def relay_copy(self, address):
        return address.replace("@" + DOMAIN, "@" + RELAY_DOMAIN)

    def test_long_gb2312_subject(self):
        body = "正文第一行\n第二行"
        to = "long-subject@%s, %s" % (DOMAIN, self.relay_copy("long-subject@" + DOMAIN))
        self.send("long-subject", to.encode(), gb(GB_SUBJECT), gb(body))

        def check(message):
            self.assertEqual(message["Subject"], GB_SUBJECT)
            self.assertEqual(message["From"].addresses[0].display_name, "Sender")
            self.assertTrue(message["Message-ID"].endswith("@%s>" % DOMAIN))
            self.assertEqual(message["MIME-Version"], "1.0")
            self.check_body(message, body, "gb2312")
        self.check_both_hops("long-subject", 1, check)

    def test_twenty_recipients(self):
        relayed = ["Hop %02d <%s>" % (i, self.relay_copy("recipient.number.%02d@%s" % (i, DOMAIN)))
                   for i in range(20)]
        self.send("twenty", ", ".join(TWENTY + relayed).encode(), b"Twenty", b"to all")

        def check(message):
            names = [(a.display_name, a.addr_spec) for a in message["To"].addresses]
            self.assertEqual(len(names), 40)
            self.assertEqual(names[:20], [("Recipient Number %02d" % i,
                                           "recipient.number.%02d@%s" % (i, DOMAIN))
                                          for i in range(20)])
            self.check_body(message, "to all", "gb2312")
        for i in (0, 7, 19):
            self.check_both_hops("recipient.number.%02d" % i, 1, check)

    def test_special_character_names(self):
        to = ('"Doe, John" <doe@{d}>, ann@home <ann@{d}>, O"Brien Pat <obrien@{d}>, '
              '张三(经理) <zhang@{d}>, "back\\\\slash" <back@{d}>, <%s>').format(d=DOMAIN)
        to %= self.relay_copy("doe@" + DOMAIN)
        self.send("names", gb(to), b"Names", b"names", from_name=gb("王五 (Sales): \"WW\""))

        def check(message):
            self.assertEqual([(a.display_name, a.addr_spec) for a in message["To"].addresses], [
                ("Doe, John", "doe@" + DOMAIN), ("ann@home", "ann@" + DOMAIN),
                ('O"Brien Pat', "obrien@" + DOMAIN), ("张三(经理)", "zhang@" + DOMAIN),
                ("back\\slash", "back@" + DOMAIN), ("", self.relay_copy("doe@" + DOMAIN))])
            self.assertEqual(message["From"].addresses[0].display_name, '王五 (Sales): "WW"')
        self.check_both_hops("doe", 1, check)
        for mailbox in ("ann", "obrien", "zhang", "back"):
            for raw in INSTANCE.delivered(mailbox, 1):
                check(self.parsed(raw))

    def test_utf8_subject_and_body(self):
        body = "Grüße aus Köln 😀\n中文正文\n" + "ü" * 600 + "\n"
        to = "utf8@%s, %s" % (DOMAIN, self.relay_copy("utf8@" + DOMAIN))
        self.send("utf8", to.encode(), UTF8_SUBJECT.encode(), body.encode(), charset="utf-8",
                  from_name="Jürgen Groß".encode())

        def check(message):
            self.assertEqual(message["Subject"], UTF8_SUBJECT)
            self.assertEqual(message["From"].addresses[0].display_name, "Jürgen Groß")
            self.check_body(message, body, "utf-8")
        self.check_both_hops("utf8", 1, check)

    def test_trailing_white_space_and_long_lines(self):
        body = ("trailing spaces   \ntrailing tab\t\n \n\t\nmiddle  \t  blanks\n" + "x" * 3000 +
                "\n.leading dot\n" + "word " * 400 + "\nends with blank ")
        to = "blanks@%s, %s" % (DOMAIN, self.relay_copy("blanks@" + DOMAIN))
        self.send("blanks", to.encode(), b"Blanks", body.encode())
        self.check_both_hops("blanks", 1, lambda message: self.check_body(message, body, "gb2312"))

    def test_attachments(self):
        body = "see the attachments\n"
        titles = ['invoice.pdf"; filename="invoice.pdf.exe', "报告 2026.pdf",
                  "a-very-long-file-name-" * 5 + ".bin"]
        to = "files@%s, %s" % (DOMAIN, self.relay_copy("files@" + DOMAIN))
        self.send("files", to.encode(), gb("附件"), gb(body),
                  attachments=[(gb(title), ATTACHMENT) for title in titles])

        def check(message):
            self.assertEqual(message["Subject"], "附件")
            self.assertEqual(message.get_content_type(), "multipart/mixed")
            text, *files = list(message.iter_parts())
            self.check_body(text, body, "gb2312", before_attachment=True)
            self.assertEqual([f.get_filename() for f in files], titles)
            self.assertEqual([f["Content-Type"].params["name"] for f in files], titles)
            for f in files:
                self.assertEqual(f.get_payload(decode=True), ATTACHMENT)
                self.assertEqual(f.get_content_disposition(), "attachment")
        self.check_both_hops("files", 1, check)


class MessageInterface(unittest.TestCase):
    """A message built through the message interface, as a host binds it:
    an HTML body with an inline image and its text alternative, and an
    attachment with a Chinese name, through both hops."""

    def test_inline_image_and_chinese_named_attachment(self):
        if not ARGS.library:
            self.skipTest("no library to load")
        library = ctypes.CDLL(ARGS.library)
        library.QUENDO_DLLMessageNew.restype = ctypes.c_void_p
        handle = ctypes.c_void_p
        library.QUENDO_DLLMessageSet.argtypes = [handle, ctypes.c_char_p, ctypes.c_char_p]
        library.QUENDO_DLLMessageAttachData.argtypes = [handle, ctypes.c_char_p, ctypes.c_size_t,
                                                        ctypes.c_char_p, ctypes.c_char_p,
                                                        ctypes.c_char_p]
        library.QUENDO_DLLMessageSend.argtypes = [handle]
        library.QUENDO_DLLMessageFree.argtypes = [handle]
        self.assertEqual(library.QUENDO_DLLInit(b"", b"127.0.0.1", INSTANCE.port, 0, b"", b"",
                                                SENDER.encode(), 0), 0)
        image = b"\x89PNG\r\n\x1a\n" + bytes(range(200))
        name = "季度报告 – 2026.pdf"
        to = "inline@%s, %s" % (DOMAIN, "inline@" + RELAY_DOMAIN)
        m = library.QUENDO_DLLMessageNew()
        try:
            for field, value in (("charset", "utf-8"), ("to", to), ("subject", "内嵌图片"),
                                 ("text", "The chart, in words."),
                                 ("html", '<p>The chart:</p><img src="cid:chart@quendo.test">')):
                self.assertEqual(library.QUENDO_DLLMessageSet(m, field.encode(), value.encode()), 0)
            self.assertEqual(library.QUENDO_DLLMessageAttachData(m, image, len(image), b"chart.png",
                                                                 None, b"chart@quendo.test"), 0)
            self.assertEqual(library.QUENDO_DLLMessageAttachData(m, ATTACHMENT, len(ATTACHMENT),
                                                                 name.encode(), None, None), 0)
            self.assertEqual(library.QUENDO_DLLMessageSend(m), 0, INSTANCE.log())
        finally:
            library.QUENDO_DLLMessageFree(m)

        def check(message):
            self.assertEqual(message["Subject"], "内嵌图片")
            body, attachment = list(message.iter_parts())
            text, related = list(body.iter_parts())
            html, inline = list(related.iter_parts())
            self.assertEqual(related.get_content_type(), "multipart/related")
            self.assertEqual(inline["Content-ID"], "<chart@quendo.test>")
            self.assertEqual(inline.get_payload(decode=True), image)
            self.assertIn("cid:chart@quendo.test", html.get_content())
            self.assertEqual(attachment.get_content_type(), "application/pdf")
            self.assertEqual(attachment.get_filename(), name)
            self.assertEqual(attachment.get_payload(decode=True), ATTACHMENT)
        self.check_both_hops("inline", 1, check)

    check_both_hops = DeliveredCopies.check_both_hops
    parsed = DeliveredCopies.parsed
    check_lines = DeliveredCopies.check_lines


class StrictInstance(unittest.TestCase):
    """The instance is as strict as promised, and offers STARTTLS and Cyrus
    SASL as a real submission server does; the library's own secure login
    runs against it once the library has the `security` option."""

    def test_instance_refuses_a_bare_line_feed(self):
        with socket.create_connection(("127.0.0.1", INSTANCE.port), timeout=10) as connection:
            stream = connection.makefile("rwb")

            def command(text):
                if text:
                    stream.write(text)
                    stream.flush()
                line = stream.readline()
                while line[3:4] == b"-":
                    line = stream.readline()
                return line
            self.assertTrue(command(b"").startswith(b"220"))
            for text, code in ((b"HELO client.quendo.test\r\n", b"250"),
                               (b"MAIL FROM:<%s>\r\n" % SENDER.encode(), b"250"),
                               (b"RCPT TO:<sender@%s>\r\n" % DOMAIN.encode(), b"250"),
                               (b"DATA\r\n", b"354")):
                self.assertTrue(command(text).startswith(code), text)
            reply = command(b"Subject: bare\r\n\r\none\ntwo\r\n.\r\n")
            self.assertTrue(reply.startswith(b"5"), reply + INSTANCE.log().encode())

    def test_instance_offers_starttls_and_sasl_logins(self):
        for mechanism in ("PLAIN", "LOGIN"):
            with smtplib.SMTP("localhost", INSTANCE.port, timeout=10) as client:
                client.ehlo("client.quendo.test")
                self.assertNotIn("auth", client.esmtp_features, "AUTH before STARTTLS")
                client.starttls(context=ssl.create_default_context(
                    cafile=INSTANCE.path("etc", "cert.pem")))
                client.ehlo("client.quendo.test")
                self.assertIn(mechanism, client.esmtp_features["auth"].split())
                client.user, client.password = SASL_USER + "@" + DOMAIN, SASL_PASSWORD
                code, _ = client.auth(mechanism, getattr(client, "auth_" + mechanism.lower()))
                self.assertEqual(code, 235)

    def test_library_starttls_with_login(self):
        library = ctypes.CDLL(ARGS.library) if ARGS.library else None
        set_option = getattr(library, "QUENDO_DLLSetOption", None) if library else None
        if set_option is None:
            self.skipTest("the library has no `security` option yet")
        set_option.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
        options = ((b"security", b"starttls"), (b"ca_file", INSTANCE.path("etc", "cert.pem").encode()),
                   (b"auth", b"login"), (b"charset", b"utf-8"))
        try:
            for name, value in options:
                self.assertEqual(set_option(name, value), 0, name)
            self.assertEqual(library.QUENDO_DLLInit(b"", b"localhost", INSTANCE.port, 1,
                                                    (SASL_USER + "@" + DOMAIN).encode(),
                                                    SASL_PASSWORD.encode(), SENDER.encode(), 0), 0)
            self.assertEqual(library.QUENDO_DLLSendEmail(("secure@" + DOMAIN).encode(),
                                                         "安全".encode(), b"over TLS", 0, 0), 0,
                             INSTANCE.log())
        finally:
            for name, _ in options:
                set_option(name, None)
        message = email.message_from_bytes(INSTANCE.delivered("secure", 1)[0],
                                           policy=email.policy.default)
        self.assertEqual(message["Subject"], "安全")
        # Received by ESMTP over TLS, authenticated (ESMTPSA), as this user.
        received = message["Received"]
        self.assertIn("with ESMTPSA", received)
        self.assertIn("(using TLS", received)
        self.assertIn("(Authenticated sender: %s@%s)" % (SASL_USER, DOMAIN), received)


class Outcomes(unittest.TestCase):
    """What the library reports of a message, checked against what Postfix
    did with it: partial delivery around an unknown local user, the queue id
    Postfix logged, its message_size_limit learnt from SIZE, and
    internationalised addresses with and without SMTPUTF8."""

    def setUp(self):
        if not ARGS.library:
            self.skipTest("no library to load")
        self.library = ctypes.CDLL(ARGS.library)
        self.library.QUENDO_DLLSetOption.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
        self.library.QUENDO_DLLGetLastResult.argtypes = [ctypes.c_char_p, ctypes.c_char_p,
                                                         ctypes.c_int32]
        self.library.QUENDO_DLLGetLastError.argtypes = [ctypes.c_char_p, ctypes.c_int32]
        # EHLO (which tells SIZE and SMTPUTF8), partial delivery, UTF-8 texts.
        self.options = ((b"pipelining", b"auto"), (b"partial_delivery", b"1"),
                        (b"charset", b"utf-8"))
        for name, value in self.options:
            self.assertEqual(self.library.QUENDO_DLLSetOption(name, value), 0, name)

    def tearDown(self):
        for name, _ in self.options:
            self.library.QUENDO_DLLSetOption(name, None)

    def send(self, to, body="outcome", port=None):
        self.assertEqual(self.library.QUENDO_DLLInit(b"", b"127.0.0.1", port or INSTANCE.port, 0,
                                                     b"", b"", SENDER.encode(), 0), 0)
        return self.library.QUENDO_DLLSendEmail(to.encode(), b"Outcome", body.encode(), 0, 0)

    def result(self, what):
        buffer = ctypes.create_string_buffer(65536)
        self.assertGreaterEqual(self.library.QUENDO_DLLGetLastResult(what.encode(), buffer,
                                                                     len(buffer)), 0, what)
        return buffer.value.decode()

    def last_error(self):
        buffer = ctypes.create_string_buffer(4096)
        number = self.library.QUENDO_DLLGetLastError(buffer, len(buffer))
        return number, buffer.value.decode()

    def logged(self, text, timeout=10):
        """Waits until Postfix's log holds `text` (its log daemon writes late)."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                with open(INSTANCE.path("maillog"), errors="replace") as log:
                    if text in log.read():
                        return True
            except OSError:
                pass
            time.sleep(0.05)
        return False

    def test_partial_delivery_around_an_unknown_user(self):
        unknown = "nobody-here@" + DOMAIN
        self.assertEqual(self.send("partial@%s, %s" % (DOMAIN, unknown)), 0, self.last_error())
        self.assertEqual(self.result("status"), "partial")
        self.assertEqual(self.result("accepted"), "partial@%s\n" % DOMAIN)
        refused = self.result("refused")
        self.assertTrue(refused.startswith(unknown + " 550 5.1.1 "), refused)
        self.assertIn("User unknown", refused)
        number, sentence = self.last_error()
        self.assertEqual(number, 0)
        self.assertIn(unknown, sentence)
        self.assertEqual(len(INSTANCE.delivered("partial", 1)), 1)

    def test_queue_id_is_the_one_postfix_logged(self):
        self.assertEqual(self.send("queued@" + DOMAIN), 0, self.last_error())
        queue_id = self.result("queue_id")
        self.assertRegex(queue_id, r"^[0-9A-Za-z]{6,}$")
        self.assertIn("queued as " + queue_id, self.result("reply"))
        self.assertIn("queue id " + queue_id, self.last_error()[1])
        INSTANCE.delivered("queued", 1)
        self.assertTrue(self.logged("%s: to=<queued@%s>" % (queue_id, DOMAIN)), INSTANCE.log())

    def test_a_message_over_the_size_limit_is_refused_before_mail(self):
        body = ("x" * 70 + "\n") * 65536  # 4.6 MB, over message_size_limit
        self.assertEqual(self.send("sized@" + DOMAIN, body), -1)
        number, sentence = self.last_error()
        self.assertEqual(number, 20011, sentence)
        self.assertIn("4194304", sentence)
        self.assertEqual(self.result("status"), "refused")
        # Nothing was sent: no sender was ever named to Postfix for it.
        self.assertEqual(glob.glob(os.path.join(INSTANCE.mail, "sized", "new", "*")), [])

    def test_utf8_addresses_with_smtputf8(self):
        self.assertEqual(self.send(UTF8_LOCAL_ADDRESS, port=INSTANCE.utf8_port), 0,
                         self.last_error())
        self.assertEqual(self.result("accepted"), UTF8_LOCAL_ADDRESS + "\n")
        copy = INSTANCE.delivered("utf8-local", 1)[0]
        self.assertIn(("for <%s>" % UTF8_LOCAL_ADDRESS).encode(), copy)

    def test_without_smtputf8_a_domain_goes_as_a_labels_and_a_local_part_is_refused(self):
        self.assertEqual(self.send("idn@" + IDN_DOMAIN, port=INSTANCE.ascii_port), 0,
                         self.last_error())
        self.assertEqual(self.result("accepted"), "idn@%s\n" % IDN_A_LABELS)
        INSTANCE.delivered("idn", 1)
        self.assertEqual(self.send(UTF8_LOCAL_ADDRESS, port=INSTANCE.ascii_port), -1)
        number, sentence = self.last_error()
        self.assertEqual(number, 20012, sentence)
        self.assertIn(UTF8_LOCAL_ADDRESS, sentence)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--driver", required=True)
    parser.add_argument("--library")
    parser.parse_args(namespace=ARGS)
    if os.geteuid() != 0:
        print("skipped: a Postfix instance needs root to start its services")
        return SKIPPED
    try:
        pwd.getpwnam("postfix")
        grp.getgrnam("postdrop")
    except KeyError:
        print("postfix is not installed (scripts/install-deps installs it)")
        return 1
    result = unittest.main(argv=sys.argv[:1], exit=False, verbosity=2).result
    failed = len(result.failures) + len(result.errors)
    passed = max(0, result.testsRun - failed - len(result.skipped))
    print("%d passed, %d failed, %d skipped" % (passed, failed, len(result.skipped)))
    return 1 if failed or not result.testsRun else 0


if __name__ == "__main__":
    sys.exit(main())
