#!/usr/bin/python3
"""quendo-send doctor's look at a server's TLS, against local servers on
127.0.0.1: the versions it takes, the certificates it sends with their
expiry, the checks of the chain and the name, and the login test.

  quendo_send_doctor_test.py --quendo-send PATH [unittest arguments]
"""

import argparse
import base64
import collections
import datetime
import os
import re
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))
sys.path.insert(0, HERE)

from smtp_capture_server import CaptureServer  # noqa: E402
import quendo_send_test  # noqa: E402
from quendo_send_test import PASSWORD, USER, ToolTest  # noqa: E402

CA_NAME = "quendo doctor test CA"
NOT_TRIED = "not tried (this system's TLS does not offer it)"
# P-384 keys and SHA-384 signatures, so that the certificates pass a client
# at security level 4 too (the system that offers no TLS 1.0 or 1.1).
KEY_OPTIONS = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:secp384r1", "-nodes", "-sha384"]
# An OpenSSL configuration whose security level leaves out TLS 1.0 and 1.1.
LEVEL_4_CONFIGURATION = """openssl_conf = default_conf
[default_conf]
ssl_conf = ssl_section
[ssl_section]
system_default = system_default_section
[system_default_section]
CipherString = DEFAULT@SECLEVEL=4
"""


# A server certificate: the name it is made for, the file of its chain (the
# certificate, then the CA) and its key's file.
Leaf = collections.namedtuple("Leaf", "name chain key")


def openssl(*arguments):
    subprocess.run(["openssl"] + list(arguments), check=True, capture_output=True, timeout=60)


class Certificates:
    """A CA and leaves it issued, made with the openssl program."""

    def __init__(self, folder):
        self.folder = folder
        self.ca = os.path.join(folder, "ca.pem")
        self.ca_key = os.path.join(folder, "ca.key")
        openssl("req", "-x509", *KEY_OPTIONS, "-days", "400", "-keyout", self.ca_key,
                "-out", self.ca, "-subj", "/CN=" + CA_NAME,
                "-addext", "basicConstraints=critical,CA:TRUE",
                "-addext", "keyUsage=critical,keyCertSign,cRLSign")
        self.serial = 0

    def leaf(self, name, days):
        """A Leaf for `name` valid `days` from now (a negative count: ended
        already)."""
        self.serial += 1
        stem = os.path.join(self.folder, "%s-%d" % (name, self.serial))
        extensions = stem + ".cnf"
        with open(extensions, "w") as out:
            alternative = "DNS:%s" % name + (",IP:127.0.0.1" if name == "localhost" else "")
            out.write("subjectAltName=%s\nextendedKeyUsage=serverAuth\n"
                      "basicConstraints=CA:FALSE\n" % alternative)
        openssl("req", *KEY_OPTIONS, "-keyout", stem + ".key", "-out", stem + ".csr",
                "-subj", "/CN=" + name)
        openssl("x509", "-req", "-sha384", "-in", stem + ".csr", "-CA", self.ca, "-CAkey",
                self.ca_key, "-set_serial", str(self.serial), "-days", str(days),
                "-extfile", extensions, "-out", stem + ".pem")
        with open(stem + ".pem") as leaf, open(self.ca) as ca, open(stem + ".chain", "w") as out:
            out.write(leaf.read() + ca.read())
        return Leaf(name, stem + ".chain", stem + ".key")

    @staticmethod
    def end_as_shown(path):
        """The end of the first certificate's validity, as openssl reads it,
        in the doctor's form."""
        run = subprocess.run(["openssl", "x509", "-in", path, "-noout", "-enddate"],
                             check=True, capture_output=True, text=True, timeout=60)
        end = datetime.datetime.strptime(run.stdout.strip().split("=", 1)[1],
                                         "%b %d %H:%M:%S %Y GMT")
        return end.strftime("%Y-%m-%d %H:%M UTC")


def server_context(leaf, lowest=None):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(leaf.chain, leaf.key)
    if lowest:
        context.minimum_version = lowest
    return context


class LoginServer:
    """An SMTP server that takes one password, for the login test: TLS from
    the first byte (none without a context), the AUTH mechanisms given, and
    a refusal worded as Microsoft 365 words it. Keeps every line it got."""

    REFUSAL = (b"535 5.7.139 Authentication unsuccessful, SmtpClientAuthentication is "
               b"disabled for the Tenant.\r\n")

    def __init__(self, context, mechanisms):
        self.context = context
        self.mechanisms = mechanisms
        self.received = []
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(4)
        self.port = self.listener.getsockname()[1]
        threading.Thread(target=self.serve, daemon=True).start()

    def close(self):
        self.listener.close()

    def serve(self):
        while True:
            try:
                connection, _ = self.listener.accept()
            except OSError:
                return
            connection.settimeout(10)
            try:
                if self.context:
                    connection = self.context.wrap_socket(connection, server_side=True)
                self.converse(connection)
            except (OSError, ssl.SSLError):
                pass
            finally:
                connection.close()

    def line(self, reader):
        line = reader.readline().rstrip(b"\r\n")
        self.received.append(line)
        return line

    def converse(self, connection):
        reader = connection.makefile("rb")
        connection.sendall(b"220 login.test ESMTP\r\n")
        while True:
            words = self.line(reader).split(b" ")
            verb = words[0].upper()
            if verb == b"EHLO":
                connection.sendall(b"250-login.test\r\n250 AUTH " + self.mechanisms + b"\r\n")
            elif verb == b"AUTH" and words[1:2] == [b"PLAIN"]:
                given = base64.b64decode(words[2])
                self.answer(connection, given == b"\0" + USER.encode() + b"\0" + PASSWORD.encode())
            elif verb == b"AUTH" and words[1:2] == [b"LOGIN"]:
                connection.sendall(b"334 VXNlcm5hbWU6\r\n")
                user = base64.b64decode(self.line(reader))
                connection.sendall(b"334 UGFzc3dvcmQ6\r\n")
                password = base64.b64decode(self.line(reader))
                self.answer(connection, (user, password) == (USER.encode(), PASSWORD.encode()))
            elif verb == b"QUIT" or not words[0]:
                connection.sendall(b"221 Bye\r\n")
                return
            else:
                connection.sendall(b"502 5.5.2 Not here\r\n")

    def answer(self, connection, accepted):
        connection.sendall(b"235 2.7.0 Accepted\r\n" if accepted else self.REFUSAL)


class DoctorTlsTest(ToolTest):
    @classmethod
    def setUpClass(cls):
        cls.made = tempfile.TemporaryDirectory(prefix="quendo-doctor-certificates-")
        cls.certificates = Certificates(cls.made.name)
        cls.year = cls.certificates.leaf("localhost", 365)
        cls.ten_days = cls.certificates.leaf("localhost", 10)
        cls.expired = cls.certificates.leaf("localhost", -1)
        cls.other_name = cls.certificates.leaf("other.example", 365)

    @classmethod
    def tearDownClass(cls):
        cls.made.cleanup()

    def doctor(self, port, *more, environment=None):
        run = self.run_tool("doctor", "--server", "127.0.0.1", "--port", str(port),
                            "--timeout", "5", *more, environment=environment)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        return run.stdout.decode()

    def version_outcome(self, shown, version):
        return re.search(r"^    TLS %s: (.*)$" % re.escape(version), shown, re.M).group(1)


class CertificateTest(DoctorTlsTest):
    """The chain as the server sent it, its checks and the expiry warning."""

    def test_the_chain_its_checks_and_the_warning(self):
        trusted = ["--ca-file", self.certificates.ca]
        implicit = ["--security", "tls"]
        verifies = "chain: verifies against the CA file " + self.certificates.ca
        named = "name: the certificate names 127.0.0.1"
        cases = [
            ("STARTTLS, a year left", self.year, False, trusted, [verifies, named], None),
            ("TLS from the start, ten days left", self.ten_days, True, implicit + trusted,
             [verifies, named], r"expires in (9|10) days"),
            ("ended yesterday", self.expired, False, trusted,
             ["TLS: failed: certificate has expired",
              "chain: does not verify against the CA file %s: certificate has expired"
              % self.certificates.ca, named], r"has expired"),
            ("another name, the system's store", self.other_name, False, [],
             ["TLS: failed: certificate is not trusted",
              "chain: does not verify against the system's store: certificate is not trusted",
              "name: the certificate does not name 127.0.0.1"], None),
        ]
        for name, leaf, implicit_tls, more, shown, warning in cases:
            with self.subTest(name), CaptureServer(tls_context=server_context(leaf),
                                                   implicit_tls=implicit_tls) as server:
                output = self.doctor(server.port, *more)
                self.assertIn("    1. %s, issued by %s, valid until %s"
                              % (leaf.name, CA_NAME, Certificates.end_as_shown(leaf.chain)),
                              output)
                self.assertIn("    2. %s, issued by %s, valid until %s"
                              % (CA_NAME, CA_NAME, Certificates.end_as_shown(self.certificates.ca)),
                              output)
                for text in shown:
                    self.assertIn(text, output)
                warnings = re.findall(r"^  warning: the server's certificate (.*)$", output, re.M)
                if warning:
                    self.assertEqual(len(warnings), 1, output)
                    self.assertRegex(warnings[0], warning)
                else:
                    self.assertEqual(warnings, [], output)


class VersionTest(DoctorTlsTest):
    """One handshake per version, and no false "refused"."""

    def test_the_versions_a_server_takes(self):
        level_4 = self.write("level-4.cnf", LEVEL_4_CONFIGURATION)
        # A version the client leaves out, or one the server turns down.
        old = ("refused", NOT_TRIED)
        cases = [
            ("TLS 1.2 and 1.3", None, None, {"1.0": old, "1.1": old, "1.2": ("accepted",),
                                             "1.3": ("accepted",)}),
            ("TLS 1.3 alone", ssl.TLSVersion.TLSv1_3, None,
             {"1.2": ("refused",), "1.3": ("accepted",)}),
            ("a client system without TLS 1.0 and 1.1", None, {"OPENSSL_CONF": level_4},
             {"1.0": (NOT_TRIED,), "1.1": (NOT_TRIED,), "1.2": ("accepted",)}),
        ]
        for name, lowest, environment, expected in cases:
            context = server_context(self.year, lowest=lowest)
            with self.subTest(name), CaptureServer(tls_context=context,
                                                   implicit_tls=True) as server:
                output = self.doctor(server.port, "--security", "tls", "--ca-file",
                                     self.certificates.ca, environment=environment)
                for version, outcomes in expected.items():
                    outcome = self.version_outcome(output, version)
                    self.assertTrue(outcome.startswith(outcomes), (version, outcome))

    def test_starttls_ports_are_tried_after_starttls(self):
        with CaptureServer(tls_context=server_context(self.year)) as server:
            output = self.doctor(server.port, "--ca-file", self.certificates.ca)
        self.assertIn("TLS: handshake and certificate check passed (TLS 1.3)", output)
        self.assertEqual(self.version_outcome(output, "1.3"), "accepted")


class LoginTest(DoctorTlsTest):
    """--login: over TLS only, the secrets masked, a refusal explained."""

    def login(self, server, password, *more):
        return self.doctor(server.port, "--login", "--user", USER, *more,
                           environment={"QUENDO_PASSWORD": password})

    def test_a_login_accepted_or_refused(self):
        password_file = self.write("password", PASSWORD + "\n")
        cases = [
            ("PLAIN, the password taken", b"PLAIN LOGIN", PASSWORD, [],
             ["C: AUTH PLAIN ********", "S: 235 ", "login: accepted"]),
            ("LOGIN, from a password file", b"LOGIN", "not this one", ["--password-file",
                                                                       password_file],
             ["C: AUTH LOGIN", "C: " + base64.b64encode(USER.encode()).decode(),
              "C: ********", "login: accepted"]),
            ("another password", b"PLAIN LOGIN", "wrong-password", [],
             ["S: 535 5.7.139 ", "hint: SMTP AUTH is disabled for this Microsoft 365",
              "login: refused"]),
        ]
        for name, mechanisms, password, more, shown in cases:
            with self.subTest(name):
                server = LoginServer(server_context(self.year), mechanisms)
                self.addCleanup(server.close)
                output = self.login(server, password, "--security", "tls", "--ca-file",
                                    self.certificates.ca, *more)
                for text in shown:
                    self.assertIn(text, output)
                self.assertIn(b"AUTH", b"\n".join(server.received))
                # The server takes one session at a time: the version
                # probes each ended theirs.
                self.assertNotIn("not learned", output)
                for secret in (password, PASSWORD):
                    self.assertNotIn(secret, output)
                    self.assertNotIn(base64.b64encode(secret.encode()).decode(), output)
                    plain = b"\0" + USER.encode() + b"\0" + secret.encode()
                    self.assertNotIn(base64.b64encode(plain).decode(), output)

    def test_no_password_goes_in_clear_text(self):
        server = LoginServer(None, b"PLAIN LOGIN")
        self.addCleanup(server.close)
        output = self.login(server, PASSWORD)
        self.assertIn("login: not tried: the connection is not encrypted", output)
        self.assertEqual([line for line in server.received if line.upper().startswith(b"AUTH")],
                         [])

    def test_a_login_needs_a_user(self):
        run = self.run_tool("doctor", "--server", "127.0.0.1", "--login",
                            environment={"QUENDO_PASSWORD": PASSWORD})
        self.assertEqual(run.returncode, 2, run.stderr)
        self.assertIn(b"doctor --login needs --user", run.stderr)


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--quendo-send", required=True)
    arguments, rest = parser.parse_known_args()
    quendo_send_test.PROGRAM = os.path.abspath(arguments.quendo_send)
    run = unittest.main(argv=[sys.argv[0]] + rest, verbosity=2, exit=False)
    sys.exit(0 if run.result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
