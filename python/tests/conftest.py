"""The servers of the checkout's tests as fixtures: the capture server
(tools/smtp_capture_server.py, on aiosmtpd), and the OAuth 2.0 token
endpoint (HTTPS, a CA made for the run) with an SMTP server that takes only
its tokens (tests/support/oauth_test_servers.py). Every case has a time bound
of its own."""

import asyncio
import faulthandler
import http.server
import os
import ssl
import sys
import threading
from types import SimpleNamespace

import pytest

CHECKOUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
sys.path.insert(0, os.path.join(CHECKOUT, "tools"))
sys.path.insert(0, os.path.join(CHECKOUT, "tests", "support"))

from smtp_capture_server import CaptureServer, parse_message  # noqa: E402

# A case that runs past its bound (a server that never answers) ends the run
# at once with its name and every thread's stack, long before CTest's limit
# for the whole leg would stop it without saying where it stood.
CASE_BOUND_S = int(os.environ.get("QUENDO_CASE_BOUND_S", "60"))
RAN_PAST_BOUND_STATUS = 124


@pytest.fixture(autouse=True)
def case_time_bound(request):
    capture = request.config.pluginmanager.getplugin("capturemanager")

    def overrun():
        capture.suspend_global_capture(in_=True)
        sys.stderr.write("%s ran past its bound of %d s; where each thread stood:\n"
                         % (request.node.nodeid, CASE_BOUND_S))
        faulthandler.dump_traceback(file=sys.stderr)
        os._exit(RAN_PAST_BOUND_STATUS)

    watch = threading.Timer(CASE_BOUND_S, overrun)
    watch.daemon = True
    watch.start()
    yield
    watch.cancel()


@pytest.fixture
def server():
    with CaptureServer(user="ann", password="pa55") as running:
        yield running


@pytest.fixture
def capture():
    """Makes more servers, each stopped at the end of the test."""
    started = []

    def make(**options):
        started.append(CaptureServer(**options).start())
        return started[-1]

    yield make
    for running in started:
        running.stop()


def messages(server, count=1):
    assert server.handler.wait_for_messages(count), "no message arrived"
    return [(record, parse_message(record["content"])) for record in server.messages]


def _token_endpoint(authority, certificate):
    import oauth_test_servers
    endpoint = http.server.ThreadingHTTPServer(("127.0.0.1", 0),
                                               oauth_test_servers.endpoint_handler(authority))
    endpoint.daemon_threads = True
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(certificate)
    endpoint.socket = context.wrap_socket(endpoint.socket, server_side=True)
    threading.Thread(target=endpoint.serve_forever, daemon=True).start()
    return endpoint


def _token_smtp(authority, journal):
    import oauth_test_servers
    loop = asyncio.new_event_loop()
    handler = oauth_test_servers.TokenMechanisms(authority, journal)

    def protocol():
        return oauth_test_servers.TokenSMTP(handler, hostname="localhost", auth_require_tls=False,
                                            auth_exclude_mechanism=["LOGIN", "PLAIN"])

    listening = loop.run_until_complete(loop.create_server(protocol, "127.0.0.1", 0))
    thread = threading.Thread(target=loop.run_forever, daemon=True)
    thread.start()

    def stop():
        async def close():
            listening.close()
            await listening.wait_closed()
        asyncio.run_coroutine_threadsafe(close(), loop).result(10)
        loop.call_soon_threadsafe(loop.stop)
        thread.join(10)
        loop.close()

    return listening.sockets[0].getsockname()[1], stop


@pytest.fixture
def token_servers(tmp_path):
    """The token endpoint on https://localhost (token_url(behaviour), see
    oauth_test_servers.py for the behaviours), its CA file, and the SMTP
    server that takes only its tokens; `journal()` the AUTH lines so far."""
    import oauth_test_servers
    import tls_test_certs
    certificates = tls_test_certs.make_certificates(str(tmp_path))
    smtp_journal = tmp_path / "smtp.journal"
    authority = oauth_test_servers.TokenAuthority(
        oauth_test_servers.Journal(str(tmp_path / "token.journal")))
    endpoint = _token_endpoint(authority, certificates["good"])
    smtp_port, stop_smtp = _token_smtp(authority, oauth_test_servers.Journal(str(smtp_journal)))

    def token_url(behaviour):
        return "https://localhost:%d/%s/token" % (endpoint.server_address[1], behaviour)

    def journal():
        return smtp_journal.read_text().splitlines() if smtp_journal.exists() else []

    yield SimpleNamespace(smtp_port=smtp_port, ca_file=certificates["ca"], token_url=token_url,
                          journal=journal)
    stop_smtp()
    endpoint.shutdown()
    endpoint.server_close()
