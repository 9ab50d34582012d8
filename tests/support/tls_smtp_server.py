#!/usr/bin/python3
"""A real SMTP server (aiosmtpd) with TLS on 127.0.0.1, for the session tests.

    tls_smtp_server.py --mode MODE [--cert PEM] [--auth USER:PASSWORD]
                       [--journal FILE] [--messages FOLDER] [--port N]

It prints "port N" on a line of its own once it listens, and runs until it is
killed (or its standard input closes, when --until-stdin-closes is given).

MODE is one of
  starttls            offers STARTTLS and requires it before MAIL and AUTH
  implicit            TLS from the first byte (the handshake before the
                      greeting)
  plain               clear text; STARTTLS is not offered
  starttls-454        offers STARTTLS, answers it "454 4.7.0 ..."
  starttls-inject     answers STARTTLS "220" and, in the same write, a
                      clear-text "250" reply before the handshake (the
                      injection a client must not read as protected)
  starttls-close      answers STARTTLS "220", then closes
  starttls-garbage    answers STARTTLS "220", then answers the client's first
                      handshake bytes with clear text
  implicit-close      closes right after the client's first bytes
  implicit-garbage    answers the client's first bytes with clear text

--cert names a PEM file holding the certificate and its key (as
tls_test_certs.py writes them); the TLS modes need it. With --auth the server
offers AUTH LOGIN and PLAIN (after STARTTLS only, in the STARTTLS modes) and
accepts that one user. The journal gets a line per command received, the verb
and, for AUTH, the mechanism ("EHLO", "STARTTLS", "AUTH PLAIN", "MAIL", ...),
and "TLS" when a handshake completed; every message accepted is written to
FOLDER as message-N.eml, N counting from 1.
"""

import argparse
import asyncio
import os
import ssl
import sys

from aiosmtpd.smtp import SMTP, AuthResult

# Longer than the record its first bytes would announce, so that a client that
# waits for a whole record before it looks at it gets one.
GARBAGE = b"this is clear text where a TLS handshake belongs\r\n" * 800


class Journal:
    def __init__(self, path):
        self.path = path

    def write(self, line):
        if self.path:
            with open(self.path, "a", encoding="utf-8") as out:
                out.write(line + "\n")


class MessageStore:
    def __init__(self, folder, journal):
        self.folder = folder
        self.journal = journal
        self.count = 0

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        if self.folder:
            path = os.path.join(self.folder, "message-%d.eml" % self.count)
            with open(path, "wb") as out:
                out.write(envelope.original_content or envelope.content)
        self.journal.write("MESSAGE %d" % self.count)
        return "250 OK message accepted"


class JournalledSMTP(SMTP):
    """aiosmtpd's server, noting every command and misbehaving on demand."""

    # The prompts of AUTH LOGIN as most servers word them.
    AuthLoginUsernameChallenge = "Username:"
    AuthLoginPasswordChallenge = "Password:"

    def __init__(self, handler, journal, mode, **kwargs):
        super().__init__(handler, **kwargs)
        self.journal = journal
        self.mode = mode

    def connection_made(self, transport):
        super().connection_made(transport)
        if self.mode == "implicit":
            self.journal.write("TLS")

    async def smtp_EHLO(self, arg):
        self.journal.write("EHLO")
        return await super().smtp_EHLO(arg)

    async def smtp_HELO(self, arg):
        self.journal.write("HELO")
        return await super().smtp_HELO(arg)

    async def smtp_AUTH(self, arg):
        self.journal.write(("AUTH " + (arg or "").split(" ")[0].upper()).strip())
        return await super().smtp_AUTH(arg)

    async def smtp_MAIL(self, arg):
        self.journal.write("MAIL")
        return await super().smtp_MAIL(arg)

    async def smtp_RCPT(self, arg):
        self.journal.write("RCPT")
        return await super().smtp_RCPT(arg)

    async def smtp_DATA(self, arg):
        self.journal.write("DATA")
        return await super().smtp_DATA(arg)

    async def smtp_QUIT(self, arg):
        self.journal.write("QUIT")
        return await super().smtp_QUIT(arg)

    async def smtp_STARTTLS(self, arg):
        self.journal.write("STARTTLS")
        if self.mode == "starttls-454":
            return await self.push("454 4.7.0 TLS not available due to temporary reason")
        if self.mode == "starttls-close":
            await self.push("220 Ready to start TLS")
            self.transport.close()
            return None
        if self.mode == "starttls-garbage":
            await self.push("220 Ready to start TLS")
            # Only once the client's handshake began, so that the clear text
            # cannot arrive with the 220 (which would be the injection case).
            await self._reader.read(1024)
            self.transport.write(GARBAGE)
            return None
        if self.mode == "starttls-inject":
            # One write: the client reads the injected reply with the 220.
            self.transport.write(b"220 Ready to start TLS\r\n250 injected before the handshake\r\n")
            return await self.upgrade_without_reply()
        await super().smtp_STARTTLS(arg)
        self.journal.write("TLS")
        return None

    async def upgrade_without_reply(self):
        # SMTP.smtp_STARTTLS pushes its own 220 first; the injection has
        # already sent it, so the push is swallowed once.
        original_push = self.push

        async def swallow_once(status):
            self.push = original_push

        self.push = swallow_once
        try:
            await super().smtp_STARTTLS("")
        finally:
            self.push = original_push
        self.journal.write("TLS")


async def close_after_first_bytes(reader, writer):
    await reader.read(1024)
    writer.close()


async def answer_with_garbage(reader, writer):
    await reader.read(1024)
    writer.write(GARBAGE)
    try:
        await writer.drain()
        await asyncio.wait_for(reader.read(1024), 10)
    except (OSError, asyncio.TimeoutError):
        pass
    writer.close()


def tls_context(cert):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    # 1.2 is what Wine's SChannel speaks at most.
    context.minimum_version = ssl.TLSVersion.TLSv1_2
    context.load_cert_chain(cert)
    return context


def make_authenticator(credentials):
    user, _, password = credentials.partition(":")

    def authenticate(server, session, envelope, mechanism, auth_data):
        ok = auth_data.login.decode() == user and auth_data.password.decode() == password
        return AuthResult(success=ok)

    return authenticate


async def serve(options):
    loop = asyncio.get_running_loop()
    journal = Journal(options.journal)
    if options.mode in ("implicit-close", "implicit-garbage"):
        handle = close_after_first_bytes if options.mode == "implicit-close" else \
            answer_with_garbage
        server = await asyncio.start_server(handle, "127.0.0.1", options.port)
    else:
        context = tls_context(options.cert) if options.mode != "plain" else None
        kwargs = {"hostname": "localhost", "ident": "quendo test server"}
        if options.mode.startswith("starttls"):
            kwargs.update(tls_context=context, require_starttls=True)
        if options.auth:
            kwargs.update(authenticator=make_authenticator(options.auth),
                          # Implicit TLS is protected from the start, which
                          # aiosmtpd's own check would not see.
                          auth_require_tls=options.mode.startswith("starttls"))
        handler = MessageStore(options.messages, journal)
        server = await loop.create_server(
            lambda: JournalledSMTP(handler, journal, options.mode, **kwargs),
            "127.0.0.1", options.port,
            ssl=context if options.mode == "implicit" else None)
    print("port %d" % server.sockets[0].getsockname()[1], flush=True)
    if options.until_stdin_closes:
        await loop.run_in_executor(None, sys.stdin.read)
    else:
        await asyncio.Event().wait()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--mode", required=True,
                        choices=["starttls", "implicit", "plain", "starttls-454",
                                 "starttls-inject", "starttls-close", "starttls-garbage",
                                 "implicit-close", "implicit-garbage"])
    parser.add_argument("--cert")
    parser.add_argument("--auth")
    parser.add_argument("--journal")
    parser.add_argument("--messages")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--until-stdin-closes", action="store_true")
    options = parser.parse_args()
    needs_cert = options.mode not in ("plain", "implicit-close", "implicit-garbage")
    if needs_cert and not options.cert:
        parser.error("--mode %s needs --cert" % options.mode)
    asyncio.run(serve(options))


if __name__ == "__main__":
    main()
