#!/usr/bin/python3
"""Runs a test program beside a local OAuth 2.0 token endpoint (HTTPS, the
tests' own CA) and an SMTP server that accepts only the access tokens the
endpoint issued, and gives the program's exit status.

    oauth_test_servers.py [--windows-paths] -- PROGRAM [ARGUMENT...]

The program learns of them from its environment:
  QUENDO_TLS_TEST_PORTS      "name=port,...": "token" (the endpoint, good
                             certificate), "token-untrusted" (the same
                             endpoint presenting a certificate of a CA nobody
                             trusts), "smtp" (clear text, AUTH XOAUTH2 and
                             OAUTHBEARER)
  QUENDO_TLS_TEST_CA         the CA file that trusts the good certificate
  QUENDO_TLS_SMTP_JOURNALS   the folder of token.journal and smtp.journal
(paths as Windows paths with --windows-paths, for a program run by Wine).

The endpoint answers POST /BEHAVIOUR/token, every client id on its own (so
that each test case, with a client id of its own, starts afresh):
  grant_type=refresh_token needs the client's current refresh token, first
  "rt-initial"; grant_type=client_credentials needs client_secret "s3cret";
  grant_type=urn:ietf:params:oauth:grant-type:device_code needs the
  device code the client was given by POST /BEHAVIOUR/devicecode (which
  refuses the client id "refused-device"), and is answered
  "authorization_pending" once before the tokens, a refresh token with them.
BEHAVIOUR is one of
  plain     an access token for an hour
  short     an access token for 60 s (stale at once, with a minute's margin)
  forever   an access token for 2^63 s
  rotate    every answer brings a new refresh token; only the newest is taken
  refuse    400 invalid_grant with an error_description
  slow      answers only after 20 s
  long      an access token of 2500 characters
  stale     the client's first access token is one the SMTP server refuses
  unaccepted  every access token is one the SMTP server refuses
  garbage   200 with a body that is not JSON
  huge      200 with an answer of 2 MiB
A journal line per request: "BEHAVIOUR client_id grant_type [refresh_token]",
and per AUTH: "AUTH MECHANISM inline|after-334 accepted|refused user".
"""

import asyncio
import base64
import http.server
import json
import os
import secrets
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

from aiosmtpd.smtp import SMTP, AuthResult

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tls_test_certs  # noqa: E402

CLIENT_SECRET = "s3cret"
DEVICE_GRANT = "urn:ietf:params:oauth:grant-type:device_code"


class Journal:
    def __init__(self, path):
        self.path = path
        self.lock = threading.Lock()

    def write(self, line):
        with self.lock, open(self.path, "a", encoding="utf-8") as out:
            out.write(line + "\n")


class TokenAuthority:
    """What the endpoint issued, which the SMTP server checks against."""

    def __init__(self, journal):
        self.journal = journal
        self.lock = threading.Lock()
        self.valid = set()
        self.refresh = {}  # (behaviour, client) -> current refresh token
        self.issued = {}  # (behaviour, client) -> count of access tokens
        self.devices = {}  # device code -> polls so far

    def answer(self, behaviour, form):
        client = form.get("client_id", "")
        grant = form.get("grant_type", "")
        line = "%s %s %s" % (behaviour, client, grant)
        if grant == "refresh_token":
            line += " " + form.get("refresh_token", "")
        self.journal.write(line)
        if behaviour == "slow":
            time.sleep(20)
        if behaviour == "garbage":
            return 200, "<html>this is no token</html>"
        if behaviour == "huge":
            return 200, json.dumps({"access_token": "x" * (2 << 20)})
        if behaviour == "refuse":
            return 400, json.dumps({"error": "invalid_grant",
                                    "error_description": "AADSTS70008: the refresh token has expired"})
        key = (behaviour, client)
        with self.lock:
            refusal = self.check_grant(key, grant, form)
            if refusal:
                return 400, json.dumps({"error": refusal[0], "error_description": refusal[1]})
            answer = self.issue(key, behaviour)
            if grant == DEVICE_GRANT:
                answer["refresh_token"] = "rt-device-%d" % self.issued[key]
            return 200, json.dumps(answer)

    def check_grant(self, key, grant, form):
        if grant == "refresh_token":
            if form.get("refresh_token") != self.refresh.get(key, "rt-initial"):
                return ("invalid_grant", "the refresh token is not the current one")
        elif grant == "client_credentials":
            if form.get("client_secret") != CLIENT_SECRET:
                return ("invalid_client", "the client secret is wrong")
        elif grant == DEVICE_GRANT:
            code = form.get("device_code", "")
            if code not in self.devices:
                return ("invalid_grant", "unknown device code")
            self.devices[code] += 1
            if self.devices[code] == 1:
                return ("authorization_pending", "the user has not signed in yet")
        else:
            return ("unsupported_grant_type", "grant " + grant)
        return None

    def issue(self, key, behaviour):
        count = self.issued.get(key, 0) + 1
        self.issued[key] = count
        length = 2500 if behaviour == "long" else 40
        token = ("at-%d-" % count + secrets.token_urlsafe(length))[:length]
        if behaviour != "unaccepted" and not (behaviour == "stale" and count == 1):
            self.valid.add(token)
        lifetime = {"short": 60, "forever": 2 ** 63}.get(behaviour, 3600)
        answer = {"access_token": token, "token_type": "Bearer", "expires_in": lifetime}
        if behaviour == "rotate" or key not in self.refresh:
            rotated = "rt-rotated-%d" % count if behaviour == "rotate" else "rt-initial"
            self.refresh[key] = rotated
            if behaviour == "rotate":
                answer["refresh_token"] = rotated
        return answer

    def device_code(self, form):
        code = "dc-" + secrets.token_hex(8)
        with self.lock:
            self.devices[code] = 0
        self.journal.write("devicecode %s %s" % (form.get("client_id", ""), form.get("scope", "")))
        if form.get("client_id") == "refused-device":
            return 400, json.dumps({"error": "unauthorized_client",
                                    "error_description": "the client may not use device codes"})
        return 200, json.dumps({"device_code": code, "user_code": "QUEN-DO42",
                                "verification_uri": "https://example.test/device",
                                "expires_in": 900, "interval": 1})


def endpoint_handler(authority):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def do_POST(self):
            length = int(self.headers.get("Content-Length", "0"))
            body = self.rfile.read(length).decode()
            form = dict(urllib.parse.parse_qsl(body, keep_blank_values=True))
            parts = self.path.strip("/").split("/")
            if len(parts) == 2 and parts[1] == "token":
                status, text = authority.answer(parts[0], form)
            elif len(parts) == 2 and parts[1] == "devicecode":
                status, text = authority.device_code(form)
            else:
                status, text = 404, "{}"
            data = text.encode()
            self.send_response(status)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

        def log_message(self, *arguments):
            pass

    return Handler


def start_endpoint(authority, certificate):
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), endpoint_handler(authority))
    server.daemon_threads = True
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.minimum_version = ssl.TLSVersion.TLSv1_2
    context.load_cert_chain(certificate)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server.server_address[1]


class TokenMechanisms:
    """XOAUTH2 and OAUTHBEARER against the tokens the endpoint issued."""

    def __init__(self, authority, journal):
        self.authority = authority
        self.journal = journal

    async def handle_DATA(self, server, session, envelope):
        self.journal.write("MESSAGE")
        return "250 OK message accepted"

    async def auth_XOAUTH2(self, server, args):
        return await self.check(server, args, "XOAUTH2")

    async def auth_OAUTHBEARER(self, server, args):
        return await self.check(server, args, "OAUTHBEARER")

    async def check(self, server, args, mechanism):
        if len(args) == 2:
            how, response = "inline", base64.b64decode(args[1])
        else:
            how, response = "after-334", await server.challenge_auth("", encode_to_b64=False)
            if not isinstance(response, bytes):
                return AuthResult(success=False, handled=True)
        user, token = parse_response(response.decode(errors="replace"), mechanism)
        with self.authority.lock:
            accepted = token in self.authority.valid
        self.journal.write("AUTH %s %s %s %s" % (mechanism, how,
                                                 "accepted" if accepted else "refused", user))
        if accepted:
            return AuthResult(success=True)
        status = {"status": "401" if mechanism == "XOAUTH2" else "invalid_token",
                  "schemes": "Bearer", "scope": "https://mail.example.test/"}
        answer = await server.challenge_auth(json.dumps(status))
        # The client ends the exchange: an empty line (XOAUTH2), or ^A
        # (OAUTHBEARER, RFC 7628 3.2.3).
        expected = b"" if mechanism == "XOAUTH2" else b"\x01"
        if answer != expected:
            self.journal.write("AUTH %s error challenge answered wrongly" % mechanism)
        return AuthResult(success=False, handled=False,
                          message="535 5.7.8 Username and Password not accepted")


def parse_response(text, mechanism):
    # XOAUTH2: user=U^Aauth=Bearer T^A^A; OAUTHBEARER: n,a=U,^Aauth=Bearer T^A^A
    fields = text.split("\x01")
    user = token = ""
    if mechanism == "OAUTHBEARER":
        head = fields[0].split(",")
        user = next((part[2:] for part in head if part.startswith("a=")), "")
    for field in fields:
        if field.startswith("user="):
            user = field[5:]
        if field.startswith("auth=Bearer "):
            token = field[len("auth=Bearer "):]
    return user, token


class TokenSMTP(SMTP):
    # Commands keep their 512 octets (a longer AUTH line is refused, as
    # servers do); the answer after a 334 may carry a 2.5 KB token.
    line_length_limit = 16384


def start_smtp(authority, journal):
    loop = asyncio.new_event_loop()
    handler = TokenMechanisms(authority, journal)

    def factory():
        return TokenSMTP(handler, hostname="localhost", ident="quendo token test server",
                    auth_require_tls=False, auth_exclude_mechanism=["LOGIN", "PLAIN"])

    server = loop.run_until_complete(loop.create_server(factory, "127.0.0.1", 0))
    threading.Thread(target=loop.run_forever, daemon=True).start()
    return server.sockets[0].getsockname()[1]


def windows_path(path):
    # Wine's drive Z: is the root of the Unix file system.
    return "Z:" + path.replace("/", "\\")


def main(arguments):
    windows = False
    if arguments and arguments[0] == "--windows-paths":
        windows = True
        arguments = arguments[1:]
    if not arguments or arguments[0] != "--" or len(arguments) < 2:
        sys.exit(__doc__)
    shown = windows_path if windows else (lambda path: path)
    with tempfile.TemporaryDirectory(prefix="quendo-oauth-") as folder:
        certificates = tls_test_certs.make_certificates(folder)
        authority = TokenAuthority(Journal(os.path.join(folder, "token.journal")))
        ports = {
            "token": start_endpoint(authority, certificates["good"]),
            "token-untrusted": start_endpoint(authority, certificates["untrusted"]),
            "smtp": start_smtp(authority, Journal(os.path.join(folder, "smtp.journal"))),
        }
        environment = dict(os.environ)
        environment["QUENDO_TLS_TEST_PORTS"] = ",".join(
            "%s=%d" % entry for entry in sorted(ports.items()))
        environment["QUENDO_TLS_TEST_CA"] = shown(certificates["ca"])
        environment["QUENDO_TLS_SMTP_JOURNALS"] = shown(folder)
        try:
            return subprocess.run(arguments[1:], env=environment, timeout=240).returncode
        except subprocess.TimeoutExpired:
            print("oauth_test_servers.py: the program did not end in time", file=sys.stderr)
            return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
