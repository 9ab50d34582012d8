#!/usr/bin/python3
"""The soak's SMTP sink on 127.0.0.1 (Debian's python3-aiosmtpd).

Usage: soak_server.py PORT_FILE COUNT_FILE [--starttls CERT_AND_KEY_PEM] [--refuse PREFIX]
                      [--messages-per-connection N]

Writes its port to PORT_FILE once it listens. Counts every message it takes
in by the token in its subject ("soak TOKEN") and by its Message-ID (without
the angle brackets), and notes every message whose
decoded body does not carry that token; counts the greetings (HELO, EHLO),
so that a run over kept connections shows how few it opened. With
--starttls it offers STARTTLS with that certificate and takes no mail before
it; with --refuse it answers 550 to every recipient whose address starts
with PREFIX; with --messages-per-connection it closes each connection after
the reply to its Nth message, as servers that bound a connection's messages
do, so that a client keeping its connection for many messages opens many.
On SIGTERM it writes {"counts": {token: n}, "ids": {message_id:
n}, "damaged": [tokens], "greetings": n} to COUNT_FILE and exits.
"""
import argparse
import asyncio
import json
import signal
import socket
import ssl
import sys
import threading
from email import message_from_bytes

from aiosmtpd.controller import Controller

SUBJECT_PREFIX = "soak "


class CountingHandler:
    def __init__(self, refused_prefix=None, messages_per_connection=None):
        self.refused_prefix = refused_prefix
        self.messages_per_connection = messages_per_connection
        self.counts = {}
        self.ids = {}
        self.damaged = []
        self.greetings = 0

    async def handle_HELO(self, server, session, envelope, hostname):
        self.greetings += 1
        session.host_name = hostname
        return "250 {}".format(server.hostname)

    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        self.greetings += 1
        session.host_name = hostname
        return responses

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if self.refused_prefix and address.startswith(self.refused_prefix):
            return "550 5.1.1 no such user"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        message = message_from_bytes(envelope.original_content)
        subject = str(message.get("Subject", ""))
        token = subject[len(SUBJECT_PREFIX):] if subject.startswith(SUBJECT_PREFIX) else "?" + subject
        body = message.get_payload(decode=True) or b""
        if ("soak message " + token).encode() not in body:
            self.damaged.append(token)
        self.counts[token] = self.counts.get(token, 0) + 1
        message_id = str(message.get("Message-ID", "")).strip().strip("<>")
        self.ids[message_id] = self.ids.get(message_id, 0) + 1
        self.close_when_enough(server, session)
        return "250 2.0.0 counted"

    def close_when_enough(self, server, session):
        """Closes the connection once the reply now being sent is out."""
        session.messages = getattr(session, "messages", 0) + 1
        if self.messages_per_connection and session.messages >= self.messages_per_connection:
            asyncio.get_running_loop().call_soon(server.transport.close)


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def main():
    parser = argparse.ArgumentParser(description="The soak's counting SMTP sink.")
    parser.add_argument("port_file")
    parser.add_argument("count_file")
    parser.add_argument("--starttls", metavar="CERT_AND_KEY_PEM")
    parser.add_argument("--refuse", metavar="PREFIX")
    parser.add_argument("--messages-per-connection", type=int, metavar="N")
    arguments = parser.parse_args()
    port_file, count_file = arguments.port_file, arguments.count_file
    tls = {}
    if arguments.starttls:
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(arguments.starttls)
        tls = {"tls_context": context, "require_starttls": True}
    handler = CountingHandler(arguments.refuse, arguments.messages_per_connection)
    port = free_port()
    # A fixed server name: the default asks the resolver for this machine's.
    controller = Controller(handler, hostname="127.0.0.1", port=port,
                            server_hostname="quendo.test", **tls)
    controller.start()
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    with open(port_file, "w") as out:
        out.write(str(port))
    while not stop.wait(0.2):
        pass
    controller.stop()
    with open(count_file, "w") as out:
        json.dump({"counts": handler.counts, "ids": handler.ids, "damaged": handler.damaged,
                   "greetings": handler.greetings}, out)


if __name__ == "__main__":
    main()
