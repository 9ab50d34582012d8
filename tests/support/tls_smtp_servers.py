#!/usr/bin/python3
"""Runs a test program beside real SMTP servers (tls_smtp_server.py, aiosmtpd)
that speak TLS well or badly, and gives the program's exit status.

    tls_smtp_servers.py [--windows-paths] -- PROGRAM [ARGUMENT...]

Every server listens on its own ephemeral port of 127.0.0.1, accepts the user
"tim" with the password "secret", keeps a journal of the commands it received
and lives as long as the program runs. The program learns of them from its
environment:
  QUENDO_TLS_TEST_PORTS      "name=port,...", one entry per server of SERVERS
  QUENDO_TLS_TEST_CA         the CA file that trusts the good certificates
  QUENDO_TLS_SMTP_JOURNALS   the folder that holds NAME.journal per server
(paths as Windows paths with --windows-paths, for a program run by Wine).
"""

import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tls_test_certs  # noqa: E402

SERVER_PROGRAM = os.path.join(os.path.dirname(os.path.abspath(__file__)), "tls_smtp_server.py")

# name: (mode, certificate kind or None)
SERVERS = {
    "starttls-good": ("starttls", "good"),
    "starttls-anonymous": ("starttls", "good"),
    "implicit-good": ("implicit", "good"),
    "implicit-login": ("implicit", "good"),
    "starttls-wrong-name": ("starttls", "wrong-name"),
    "starttls-untrusted": ("starttls", "untrusted"),
    "starttls-unverified": ("starttls", "untrusted"),
    "starttls-expired": ("starttls", "expired"),
    "starttls-client-only": ("starttls", "client-only"),
    "starttls-no-tls-key-usage": ("starttls", "no-tls-key-usage"),
    "implicit-wrong-name": ("implicit", "wrong-name"),
    "implicit-untrusted": ("implicit", "untrusted"),
    "plain": ("plain", None),
    "starttls-454": ("starttls-454", "good"),
    "starttls-inject": ("starttls-inject", "good"),
    "starttls-close": ("starttls-close", "good"),
    "starttls-garbage": ("starttls-garbage", "good"),
    "implicit-close": ("implicit-close", None),
    "implicit-garbage": ("implicit-garbage", None),
}


def windows_path(path):
    # Wine's drive Z: is the root of the Unix file system.
    return "Z:" + path.replace("/", "\\")


def start_server(name, mode, certificate, folder):
    command = [sys.executable, SERVER_PROGRAM, "--mode", mode, "--auth", "tim:secret",
               "--journal", os.path.join(folder, name + ".journal"), "--until-stdin-closes"]
    if certificate:
        command += ["--cert", certificate]
    server = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    line = server.stdout.readline().split()
    if len(line) != 2 or line[0] != "port":
        server.kill()
        raise RuntimeError("server %s did not start" % name)
    return server, int(line[1])


def main(arguments):
    windows = False
    if arguments and arguments[0] == "--windows-paths":
        windows = True
        arguments = arguments[1:]
    if not arguments or arguments[0] != "--" or len(arguments) < 2:
        sys.exit(__doc__)
    shown = windows_path if windows else (lambda path: path)
    servers = []
    with tempfile.TemporaryDirectory(prefix="quendo-tls-smtp-") as folder:
        try:
            certificates = tls_test_certs.make_certificates(folder)
            ports = {}
            for name, (mode, kind) in SERVERS.items():
                server, ports[name] = start_server(
                    name, mode, certificates[kind] if kind else None, folder)
                servers.append(server)
            environment = dict(os.environ)
            environment["QUENDO_TLS_TEST_PORTS"] = ",".join(
                "%s=%d" % entry for entry in sorted(ports.items()))
            environment["QUENDO_TLS_TEST_CA"] = shown(certificates["ca"])
            environment["QUENDO_TLS_SMTP_JOURNALS"] = shown(folder)
            return subprocess.call(arguments[1:], env=environment)
        finally:
            for server in servers:
                server.stdin.close()
            for server in servers:
                try:
                    server.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    server.kill()
                    server.wait()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
