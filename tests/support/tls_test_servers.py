#!/usr/bin/python3
"""Runs a test program beside a set of local TLS servers that misbehave on
purpose, and gives the program's exit status.

    tls_test_servers.py [--windows-paths] -- PROGRAM [ARGUMENT...]

Every server listens on its own ephemeral port of 127.0.0.1 and lives as long
as the program runs. The program learns of them from its environment:
  QUENDO_TLS_TEST_PORTS  "name=port,name=port,...", one entry per server:
                         each certificate kind of tls_test_certs (an echo
                         server presenting that certificate), and
                         "asks-client-certificate" (the good certificate,
                         and asks the client for one of its own, optional),
                         "eager" (the good certificate; sends "220 eager\r\n"
                         and "250 more\r\n", a record each, in the same
                         write as its last handshake flight, then waits for
                         the client to close),
                         "sni" (presents the good certificate, says
                         "SNI <name>\r\n" or "SNI none\r\n" for the server
                         name the client sent, and closes),
                         "handshake-close" (closes after the client's first
                         bytes), "handshake-garbage" (answers them with
                         clear text), "handshake-stall" (never answers)
  QUENDO_TLS_TEST_CA     the trusted CA file (a Windows path with
                         --windows-paths, for a program run by Wine)
"""

import os
import socket
import ssl
import subprocess
import sys
import tempfile
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tls_test_certs  # noqa: E402


def server_context(certificate_path):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    # 1.2 is what Wine's SChannel speaks at most.
    context.minimum_version = ssl.TLSVersion.TLSv1_2
    context.load_cert_chain(certificate_path)
    return context


def echo(connection, context):
    try:
        with context.wrap_socket(connection, server_side=True) as secured:
            while True:
                data = secured.recv(65536)
                if not data:
                    break
                secured.sendall(data)
    except (OSError, ssl.SSLError):
        # A client that refuses the certificate ends the handshake with an
        # alert: the expected way out for most servers here.
        pass


def sni_context(certificate_path):
    context = server_context(certificate_path)

    def remember(secured, server_name, _):
        secured.server_name_seen = server_name

    context.sni_callback = remember
    return context


def report_sni(connection, context):
    try:
        with context.wrap_socket(connection, server_side=True) as secured:
            name = getattr(secured, "server_name_seen", None) or "none"
            secured.sendall(b"SNI " + name.encode() + b"\r\n")
            secured.recv(1024)
    except (OSError, ssl.SSLError):
        pass


def greet_with_last_flight(connection, context):
    incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
    tls = context.wrap_bio(incoming, outgoing, server_side=True)
    try:
        with connection:
            while True:
                try:
                    tls.do_handshake()
                    break
                except ssl.SSLWantReadError:
                    connection.sendall(outgoing.read())
                    data = connection.recv(65536)
                    if not data:
                        return
                    incoming.write(data)
            tls.write(b"220 eager\r\n")
            tls.write(b"250 more\r\n")
            # The handshake's last bytes and both records in one segment.
            connection.sendall(outgoing.read())
            while connection.recv(65536):
                pass
    except (OSError, ssl.SSLError):
        pass


def close_in_handshake(connection):
    with connection:
        connection.recv(1024)


def garbage_in_handshake(connection):
    with connection:
        connection.recv(1024)
        # More than the record length its first bytes would announce, so that
        # a client that waits for a whole record before it looks gets one.
        connection.sendall(b"220 this is clear text, not a TLS record\r\n" * 800)
        connection.settimeout(10)
        try:
            while connection.recv(1024):
                pass
        except OSError:
            pass


def stall_in_handshake(connection):
    with connection:
        connection.settimeout(60)
        try:
            while connection.recv(1024):
                pass
        except OSError:
            pass


def serve(listener, handle):
    while True:
        try:
            connection, _ = listener.accept()
        except OSError:
            return
        threading.Thread(target=handle, args=(connection,), daemon=True).start()


def start_servers(certificates):
    handlers = {}
    for kind in tls_test_certs.SERVER_KINDS:
        context = server_context(certificates[kind])
        handlers[kind] = lambda connection, context=context: echo(connection, context)
    asking = server_context(certificates["good"])
    asking.verify_mode = ssl.CERT_OPTIONAL
    asking.load_verify_locations(certificates["ca"])
    handlers["asks-client-certificate"] = lambda connection: echo(connection, asking)
    eager = server_context(certificates["good"])
    handlers["eager"] = lambda connection: greet_with_last_flight(connection, eager)
    sni = sni_context(certificates["good"])
    handlers["sni"] = lambda connection: report_sni(connection, sni)
    handlers["handshake-close"] = close_in_handshake
    handlers["handshake-garbage"] = garbage_in_handshake
    handlers["handshake-stall"] = stall_in_handshake
    ports = {}
    for name, handle in handlers.items():
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.bind(("127.0.0.1", 0))
        listener.listen(16)
        ports[name] = listener.getsockname()[1]
        threading.Thread(target=serve, args=(listener, handle), daemon=True).start()
    return ports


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
    program = arguments[1:]
    with tempfile.TemporaryDirectory(prefix="quendo-tls-") as folder:
        certificates = tls_test_certs.make_certificates(folder)
        ports = start_servers(certificates)
        environment = dict(os.environ)
        environment["QUENDO_TLS_TEST_PORTS"] = ",".join(
            "%s=%d" % entry for entry in sorted(ports.items()))
        ca = certificates["ca"]
        environment["QUENDO_TLS_TEST_CA"] = windows_path(ca) if windows else ca
        try:
            # Within ctest's own limit, so that a hung program is ended here
            # rather than left behind (QUENDO_PROGRAM_LIMIT_S: another limit,
            # for a run under valgrind).
            limit = int(os.environ.get("QUENDO_PROGRAM_LIMIT_S", "140"))
            return subprocess.run(program, env=environment, timeout=limit).returncode
        except subprocess.TimeoutExpired:
            print("tls_test_servers.py: the program did not end in time", file=sys.stderr)
            return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
