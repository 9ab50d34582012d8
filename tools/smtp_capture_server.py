#!/usr/bin/python3
"""A local SMTP capture server for trying and testing the quendo library.

It is built on python3-aiosmtpd (Debian's, so run it with /usr/bin/python3),
listens on 127.0.0.1 only, accepts every message, and keeps the session as
the server saw it (commands and replies) together with each received
message. AUTH LOGIN, AUTH PLAIN and AUTH CRAM-MD5 are offered without TLS and
accept one configured user.

  serve   run until SIGTERM/SIGINT, printing the session as it goes and
          keeping it in a folder with every message (each message before
          the client hears the server's 250 for it):
            tools/smtp_capture_server.py serve --port 2525 --out-dir captured
  show    print a folder's transcript and messages, decoded to UTF-8, and
          check them against expected values (while the server runs, too):
            tools/smtp_capture_server.py show captured

The class CaptureServer does the same inside a Python program (the tests).
"""

import argparse
import asyncio
import base64
import email
import email.policy
import hashlib
import hmac
import json
import logging
import os
import secrets
import signal
import sys
import threading
import time
import warnings

try:
    from aiosmtpd.smtp import MISSING, SMTP, AuthResult, LoginPassword
except ImportError:
    sys.exit("smtp_capture_server: the Python module aiosmtpd is missing from %s; install "
             "Debian's python3-aiosmtpd (apt-get install python3-aiosmtpd) and run this with "
             "Debian's /usr/bin/python3" % sys.executable)


class _TranscriptRecorder(logging.Handler):
    """Collects the command and reply lines that aiosmtpd logs (the answers
    of a login exchange are not logged, so no password shows)."""

    def __init__(self, on_line=None):
        """`on_line(lines)` is called with every line so far as each comes,
        before the server sends the reply it records."""
        super().__init__(logging.DEBUG)
        self.lines = []
        self.on_line = on_line
        self._lock = threading.Lock()

    def emit(self, record):
        # The replies are recorded by _RecordingSMTP, before they are sent
        # (aiosmtpd logs them after).
        if record.msg == "%r >> %r":
            self.add("C: " + _printable(record.args[1]))
        elif record.msg == "Peer: %r":
            self.add("-- connection from %s:%s" % tuple(record.args[0][:2]))

    def add(self, text):
        with self._lock:
            self.lines.append(text)
            if self.on_line:
                self.on_line(list(self.lines))

    def snapshot(self):
        with self._lock:
            return list(self.lines)


def _printable(value):
    if isinstance(value, bytes):
        return value.decode("latin-1").rstrip("\r\n")
    return str(value)


class _RecordingSMTP(SMTP):
    """aiosmtpd's server, each reply in the transcript before it goes out."""

    def __init__(self, *arguments, recorder, **options):
        super().__init__(*arguments, **options)
        self._recorder = recorder

    async def push(self, status):
        self._recorder.add("S: " + _printable(status))
        await super().push(status)


class CaptureHandler:
    """Accepts messages (or refuses chosen recipients or every DATA) and keeps them."""

    def __init__(self, user=None, password=None, reject_recipients=(), reject_data=False,
                 on_message=None):
        """`on_message(number, record)` is called for each message before the
        server answers its end of data."""
        self.on_message = on_message
        self.user = user.encode() if isinstance(user, str) else user
        self.password = password.encode() if isinstance(password, str) else password
        self.reject_recipients = {address.lower() for address in reject_recipients}
        self.reject_data = reject_data
        self.messages = []
        self.logins = []
        self._arrived = threading.Condition()

    def _accepts(self, login, password):
        return self.user is not None and login == self.user and password == self.password

    def authenticate(self, server, session, envelope, mechanism, auth_data):
        accepted = isinstance(auth_data, LoginPassword) and self._accepts(
            auth_data.login, auth_data.password)
        self.logins.append((mechanism, accepted))
        # Not "handled": aiosmtpd then answers a refusal with 535 itself.
        return AuthResult(success=accepted, handled=False, auth_data=auth_data)

    # aiosmtpd names the mechanism after the method, "__" standing for "-".
    async def auth_CRAM__MD5(self, server, args):
        challenge = ("<%d.%d@capture.local>" % (secrets.randbelow(10**9), time.time())).encode()
        response = await server.challenge_auth(challenge)
        if response is MISSING:
            return AuthResult(success=False, handled=True)
        login, _, digest = response.rpartition(b" ")
        expected = b""
        if self.password is not None:
            expected = hmac.new(self.password, challenge, hashlib.md5).hexdigest().encode()
        accepted = (self.user is not None and login == self.user
                    and hmac.compare_digest(digest, expected))
        self.logins.append(("CRAM-MD5", accepted))
        return AuthResult(success=accepted, handled=False, auth_data=LoginPassword(login, b""))

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address.lower() in self.reject_recipients:
            return "550 5.1.1 No such user here"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        if self.reject_data:
            return "554 5.6.0 Message refused"
        login = session.login_data
        record = {
            "mail_from": envelope.mail_from,
            "rcpt_tos": list(envelope.rcpt_tos),
            "login": login.decode("latin-1") if isinstance(login, bytes) else login,
            "content": bytes(envelope.original_content or envelope.content),
        }
        with self._arrived:
            self.messages.append(record)
            number = len(self.messages)
            self._arrived.notify_all()
        # Kept before the client hears 250, so that whatever it does next
        # finds the message.
        if self.on_message:
            self.on_message(number, record)
        return "250 OK: queued"

    def wait_for_messages(self, count, timeout=10.0):
        deadline = time.monotonic() + timeout
        with self._arrived:
            while len(self.messages) < count:
                left = deadline - time.monotonic()
                if left <= 0:
                    return False
                self._arrived.wait(left)
        return True


class CaptureServer:
    """The capture server on 127.0.0.1 and an ephemeral port, in a thread of its own."""

    def __init__(self, tls_context=None, implicit_tls=False, on_transcript=None,
                 auth_required=False, **handler_options):
        """With `tls_context` the server offers STARTTLS, or with `implicit_tls`
        speaks TLS from the first byte; `on_transcript(lines)` follows the
        transcript line by line; with `auth_required` it takes no mail before
        a login."""
        self.tls_context = tls_context
        self.implicit_tls = implicit_tls
        self.auth_required = auth_required
        self.handler = CaptureHandler(**handler_options)
        self.recorder = _TranscriptRecorder(on_transcript)
        self.port = None
        self._loop = asyncio.new_event_loop()
        self._server = None
        self._thread = threading.Thread(target=self._loop.run_forever, daemon=True)

    def _make_protocol(self):
        starttls = self.tls_context if not self.implicit_tls else None
        with warnings.catch_warnings():
            # A login without TLS is what this local server is for.
            warnings.simplefilter("ignore", UserWarning)
            protocol = _RecordingSMTP(self.handler, recorder=self.recorder,
                                      hostname="capture.local", auth_require_tls=False,
                                      auth_required=self.auth_required,
                                      authenticator=self.handler.authenticate,
                                      decode_data=False, tls_context=starttls)
        # The prompts most servers send; aiosmtpd's own are "User Name\0" and
        # "Password\0".
        protocol.AuthLoginUsernameChallenge = "Username:"
        protocol.AuthLoginPasswordChallenge = "Password:"
        return protocol

    def start(self, port=0):
        log = logging.getLogger("mail.log")
        log.setLevel(logging.DEBUG)
        log.propagate = False
        log.addHandler(self.recorder)
        self._thread.start()
        future = asyncio.run_coroutine_threadsafe(
            self._loop.create_server(self._make_protocol, host="127.0.0.1", port=port,
                                     ssl=self.tls_context if self.implicit_tls else None),
            self._loop)
        self._server = future.result(10)
        self.port = self._server.sockets[0].getsockname()[1]
        return self

    def stop(self):
        async def close():
            self._server.close()
            await self._server.wait_closed()
        asyncio.run_coroutine_threadsafe(close(), self._loop).result(10)
        self._loop.call_soon_threadsafe(self._loop.stop)
        self._thread.join(10)
        self._loop.close()
        logging.getLogger("mail.log").removeHandler(self.recorder)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    @property
    def messages(self):
        return self.handler.messages

    def transcript(self):
        return self.recorder.snapshot()


def parse_message(content):
    """The received bytes as an email.message.EmailMessage."""
    return email.message_from_bytes(content, policy=email.policy.default)


def _text_of(part):
    """A text part decoded; in a charset Python does not know, its raw bytes
    shown with every byte that is not ASCII as \\xHH."""
    try:
        return part.get_content(), part.get_content_charset()
    except LookupError:
        raw = part.get_payload(decode=True) or b""
        return (raw.decode("ascii", "backslashreplace"),
                "%s (unknown: the raw bytes)" % part.get_content_charset())


def decoded_text_parts(message):
    """(content type, charset, decoded text) of every text part of the message
    itself: an attached text file is an attachment, not one of them."""
    parts = []
    for part in message.walk():
        if part.get_content_maintype() == "text" and not part.get_filename():
            parts.append((part.get_content_type(), part.get_content_charset(),
                          _text_of(part)[0]))
    return parts


# ---- serve / show -----------------------------------------------------------------

def _replace_file(path, data):
    """Writes the file whole under a scratch name first, so that a reader
    never sees half of it."""
    with open(path + ".part", "wb") as out:
        out.write(data)
    os.replace(path + ".part", path)


def _write_transcript(folder, transcript):
    _replace_file(os.path.join(folder, "transcript.txt"),
                  ("\n".join(transcript) + "\n").encode("utf-8"))


def _envelope(record):
    return {key: value for key, value in record.items() if key != "content"}


def _write_message(folder, number, record):
    _replace_file(os.path.join(folder, "message-%d.json" % number),
                  json.dumps(_envelope(record)).encode())
    _replace_file(os.path.join(folder, "message-%d.eml" % number), record["content"])


def serve(arguments):
    os.makedirs(arguments.out_dir, exist_ok=True)
    password = os.environ.get(arguments.password_env) if arguments.password_env else None
    _write_transcript(arguments.out_dir, [])
    try:
        # The transcript file has every line before the client hears the
        # reply, so a 'show' right after a send finds the whole session.
        server = CaptureServer(
            user=arguments.user, password=password,
            on_message=lambda number, record: _write_message(arguments.out_dir, number, record),
            on_transcript=lambda lines: _write_transcript(arguments.out_dir, lines),
        ).start(arguments.port)
    except OSError as error:
        sys.exit("smtp_capture_server: cannot listen on 127.0.0.1:%d: %s"
                 % (arguments.port, error.strerror))
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    print("listening on 127.0.0.1:%d, keeping what arrives in %s (Ctrl-C stops)"
          % (server.port, arguments.out_dir), flush=True)
    shown_lines, shown_messages = 0, 0
    if arguments.port_file:
        _replace_file(arguments.port_file, b"%d\n" % server.port)
    # The messages are kept as they arrive; the screen and the transcript
    # follow the session while it runs.
    while True:
        stopping = stop.wait(0.2)
        transcript, messages = server.transcript(), list(server.messages)
        for line in transcript[shown_lines:]:
            print(line, flush=True)
        for number, record in enumerate(messages[shown_messages:], shown_messages + 1):
            print("-- message %d from %s to %s: %s" % (
                number, record["mail_from"], ", ".join(record["rcpt_tos"]),
                os.path.join(arguments.out_dir, "message-%d.eml" % number)), flush=True)
        shown_lines, shown_messages = len(transcript), len(messages)
        if stopping:
            break
    server.stop()
    return 0


def _attachments(message):
    """(name, content type, size in bytes) of every part that is a file."""
    found = []
    for part in message.walk():
        if part.is_multipart():
            continue
        name = part.get_filename()
        if name is None and part.get_content_maintype() == "text" and \
                part.get_content_disposition() != "attachment":
            continue
        found.append((name or "(no name)", part.get_content_type(),
                      len(part.get_payload(decode=True) or b"")))
    return found


def _show_message(number, envelope, message):
    print("--- message %d" % number)
    print("envelope from: %s" % envelope["mail_from"])
    print("envelope to:   %s" % ", ".join(envelope["rcpt_tos"]))
    print("logged in as:  %s" % (envelope["login"] or "(no login)"))
    for name in ("From", "To", "Cc", "Reply-To", "Subject", "Date", "X-Mailer"):
        if message[name] is not None:
            print("%-9s %s" % (name + ":", message[name]))
    for part in message.walk():
        if part.get_content_maintype() != "text" or part.get_filename() is not None:
            continue
        text, charset = _text_of(part)
        print("[%s, charset %s]" % (part.get_content_type(), charset))
        print(text.rstrip("\n"))
    for name, content_type, size in _attachments(message):
        print("attachment: %s (%s, %d bytes)" % (name, content_type, size))


def show(arguments):
    folder = arguments.folder
    if not os.path.exists(os.path.join(folder, "transcript.txt")):
        print("%s holds no capture: start the server with serve --out-dir %s" % (folder, folder))
        return 1
    with open(os.path.join(folder, "transcript.txt"), encoding="utf-8") as transcript:
        print("=== the session as the server saw it")
        print(transcript.read().rstrip("\n"))
    number = 1
    failures = []
    while os.path.exists(os.path.join(folder, "message-%d.eml" % number)):
        with open(os.path.join(folder, "message-%d.json" % number)) as envelope_file:
            envelope = json.load(envelope_file)
        with open(os.path.join(folder, "message-%d.eml" % number), "rb") as eml:
            message = parse_message(eml.read())
        if number == 1:
            print("=== the received message, decoded")
        _show_message(number, envelope, message)
        failures += _check(arguments, envelope, message) if number == 1 else []
        number += 1
    if number == 1:
        failures.append("no message arrived")
    for failure in failures:
        print("MISMATCH: " + failure)
    return 1 if failures else 0


def _check(arguments, envelope, message):
    failures = []
    if arguments.expect_subject is not None and str(message["Subject"]) != arguments.expect_subject:
        failures.append("subject %r, expected %r" % (str(message["Subject"]), arguments.expect_subject))
    if arguments.expect_body_file is not None:
        with open(arguments.expect_body_file, encoding="utf-8") as body_file:
            expected = body_file.read()
        texts = [text for _, _, text in decoded_text_parts(message)]
        body = texts[0] if texts else None
        if body is None or _lines(body) != _lines(expected):
            failures.append("body %r, expected %r" % (body, expected))
    if arguments.expect_login is not None and envelope["login"] != arguments.expect_login:
        failures.append("login %r, expected %r" % (envelope["login"], arguments.expect_login))
    if arguments.expect_to is not None and envelope["rcpt_tos"] != arguments.expect_to.split(","):
        failures.append("recipients %r, expected %r" % (envelope["rcpt_tos"], arguments.expect_to))
    return failures


def _lines(text):
    """The text's lines, without the empty lines around them."""
    return text.replace("\r\n", "\n").strip("\n").split("\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    commands = parser.add_subparsers(dest="command", required=True)
    serving = commands.add_parser("serve", help="run the server")
    serving.add_argument("--port", type=int, default=0,
                         help="port on 127.0.0.1 (default: a free one, see --port-file)")
    serving.add_argument("--port-file",
                         help="file that receives the port once the server listens")
    serving.add_argument("--out-dir", required=True, help="folder for the transcript and messages")
    serving.add_argument("--user", help="the one user a login accepts")
    serving.add_argument("--password-env", help="environment variable holding its password")
    showing = commands.add_parser("show", help="print and check what a server captured")
    showing.add_argument("folder")
    showing.add_argument("--expect-subject")
    showing.add_argument("--expect-body-file", help="UTF-8 file with the expected body")
    showing.add_argument("--expect-login")
    showing.add_argument("--expect-to", help="comma-separated envelope recipients")
    arguments = parser.parse_args()
    try:
        return serve(arguments) if arguments.command == "serve" else show(arguments)
    except BrokenPipeError:
        # The reader went away ('show | head'): end without a word, and keep
        # Python from complaining as it flushes standard output at exit.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        return 0


if __name__ == "__main__":
    sys.exit(main())
