"""The capture server of the checkout (tools/smtp_capture_server.py, on
aiosmtpd) as a fixture."""

import os
import sys

import pytest

CHECKOUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
sys.path.insert(0, os.path.join(CHECKOUT, "tools"))

from smtp_capture_server import CaptureServer, parse_message  # noqa: E402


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
