#!/usr/bin/python3
"""Whole sessions over TLS against a real SMTP server (aiosmtpd, through
tests/support/tls_smtp_server.py) on 127.0.0.1, one row of the table per case:
what is delivered, and what is refused before any credential or message byte.

    tls_session_test.py --driver PROGRAM [--windows] [-- unittest options]

With --windows the driver is a Windows program, run by Wine, and is given
Windows paths.
"""

import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SUPPORT = os.path.join(HERE, "..", "support")
sys.path.insert(0, SUPPORT)
import tls_test_certs  # noqa: E402

SERVER = os.path.join(SUPPORT, "tls_smtp_server.py")
DRIVER = None
WINDOWS = False
USER, PASSWORD = "mailer", "s3cret-over-tls"

# QUENDO_ERROR_TLS_UNAVAILABLE and QUENDO_ERROR_TLS_HANDSHAKE.
TLS_UNAVAILABLE = 20001
TLS_HANDSHAKE = 20002


class Row:
    def __init__(self, name, mode, client, cert="good", verify=True, auth="login",
                 failure=None):
        self.name = name
        self.mode = mode          # the server's mode (tls_smtp_server.py)
        self.client = client      # "starttls" or "implicit"
        self.cert = cert          # the server's certificate kind
        self.verify = verify
        self.auth = auth
        self.failure = failure    # None: delivered; else (step, code)


ROWS = [
    Row("starttls_delivers", "starttls", "starttls", auth="auto"),
    Row("implicit_delivers", "implicit", "implicit", auth="auto"),
    Row("verification_off_accepts_untrusted", "starttls", "starttls", cert="untrusted",
        verify=False),
    Row("wrong_name", "starttls", "starttls", cert="wrong-name",
        failure=("tls-handshake", TLS_HANDSHAKE)),
    Row("untrusted_ca", "starttls", "starttls", cert="untrusted",
        failure=("tls-handshake", TLS_HANDSHAKE)),
    Row("expired", "starttls", "starttls", cert="expired",
        failure=("tls-handshake", TLS_HANDSHAKE)),
    Row("client_only_usage", "starttls", "starttls", cert="client-only",
        failure=("tls-handshake", TLS_HANDSHAKE)),
    Row("implicit_untrusted_ca", "implicit", "implicit", cert="untrusted",
        failure=("tls-handshake", TLS_HANDSHAKE)),
    Row("starttls_not_offered", "plain", "starttls",
        failure=("starttls", TLS_UNAVAILABLE)),
    Row("starttls_answered_454", "starttls-454", "starttls",
        failure=("starttls", TLS_UNAVAILABLE)),
    Row("close_in_handshake", "starttls-close", "starttls",
        failure=("tls-handshake", TLS_HANDSHAKE)),
    Row("garbage_in_handshake", "starttls-garbage", "starttls",
        failure=("tls-handshake", TLS_HANDSHAKE)),
    Row("implicit_close_in_handshake", "implicit-close", "implicit",
        failure=("tls-handshake", TLS_HANDSHAKE)),
    Row("implicit_garbage_in_handshake", "implicit-garbage", "implicit",
        failure=("tls-handshake", TLS_HANDSHAKE)),
    Row("clear_text_injected_after_220", "starttls-inject", "starttls",
        failure=("starttls", TLS_UNAVAILABLE)),
]


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


class Server:
    """One tls_smtp_server.py, stopped on every way out."""

    def __init__(self, folder, row, certificates):
        self.journal = os.path.join(folder, "journal")
        self.messages = os.path.join(folder, "messages")
        os.mkdir(self.messages)
        # aiosmtpd logs every refused handshake with its traceback: kept for a
        # failing row's message only.
        self.log_path = os.path.join(folder, "server.log")
        self.log = open(self.log_path, "w", encoding="utf-8")
        command = ["/usr/bin/python3", SERVER, "--mode", row.mode,
                   "--cert", certificates[row.cert], "--auth", USER + ":" + PASSWORD,
                   "--journal", self.journal, "--messages", self.messages,
                   "--until-stdin-closes"]
        self.process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=self.log, text=True)
        line = self.process.stdout.readline().split()
        if len(line) != 2 or line[0] != "port":
            self.stop()
            raise RuntimeError("the SMTP server did not start")
        self.port = int(line[1])

    def stop(self):
        self.process.stdin.close()
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.process.stdout.close()
        self.log.close()

    def log_text(self):
        with open(self.log_path, encoding="utf-8") as log:
            return log.read()

    def verbs(self):
        """The first word of every journal line: "EHLO", "TLS", "AUTH", ..."""
        if not os.path.exists(self.journal):
            return []
        with open(self.journal, encoding="utf-8") as journal:
            return [line.split()[0] for line in journal if line.strip()]

    def message_texts(self):
        texts = []
        for name in sorted(os.listdir(self.messages)):
            with open(os.path.join(self.messages, name), "rb") as message:
                texts.append(message.read())
        return texts


class TlsSessionTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory(prefix="quendo-tls-session-")
        cls.certificates = tls_test_certs.make_certificates(cls.folder.name)

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def drive(self, row, port):
        ca = self.certificates["ca"]
        command = ([ "wine", DRIVER] if WINDOWS else [DRIVER]) + [
            "--host", "localhost", "--port", str(port), "--tls", row.client,
            "--verify", "1" if row.verify else "0",
            "--ca", windows_path(ca) if WINDOWS else ca,
            "--auth", row.auth, "--user", USER, "--password", PASSWORD]
        environment = dict(os.environ, WINEDEBUG="-all", LOG4C_FILE=os.devnull)
        done = subprocess.run(command, env=environment, capture_output=True, text=True,
                              timeout=60)
        return done.returncode, done.stdout.strip()

    def check(self, row):
        with tempfile.TemporaryDirectory(dir=self.folder.name) as folder:
            server = Server(folder, row, self.certificates)
            try:
                status, said = self.drive(row, server.port)
            finally:
                server.stop()
            with self.subTest(server_log=server.log_text()):
                self.check_outcome(row, server, status, said, server.verbs())

    def check_outcome(self, row, server, status, said, verbs):
        if row.failure is None:
            self.assertEqual((status, said), (0, "sent"))
            texts = server.message_texts()
            self.assertEqual(len(texts), 1, verbs)
            self.assertIn(b"This message travelled over TLS.", texts[0])
            # The login and the message only once the channel is protected.
            self.assertLess(verbs.index("TLS"), verbs.index("AUTH"), verbs)
            self.assertLess(verbs.index("TLS"), verbs.index("MAIL"), verbs)
        else:
            step, code = row.failure
            self.assertEqual(status, 1, said)
            self.assertTrue(said.startswith("failed step=%s code=%d " % (step, code)), said)
            self.assertNotIn("AUTH", verbs)
            self.assertNotIn("MAIL", verbs)
            self.assertEqual(server.message_texts(), [])


def add_row(row):
    setattr(TlsSessionTest, "test_" + row.name, lambda self: self.check(row))


for each in ROWS:
    add_row(each)


if __name__ == "__main__":
    arguments = sys.argv[1:]
    if "--windows" in arguments:
        WINDOWS = True
        arguments.remove("--windows")
    if len(arguments) < 2 or arguments[0] != "--driver":
        sys.exit(__doc__)
    DRIVER = arguments[1]
    unittest.main(argv=[sys.argv[0]] + arguments[2:], verbosity=2)
