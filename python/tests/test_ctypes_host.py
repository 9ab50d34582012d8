"""tools/quendo_ctypes_host.py's command line, a host of its own through the
package: a password of any length from the environment, the gb2312 texts it
sends by default, the library's sentence when nothing was sent."""

import os
import subprocess
import sys

import pytest

import quendo
from conftest import CHECKOUT, messages

HOST = os.path.join(CHECKOUT, "tools", "quendo_ctypes_host.py")
LONG_PASSWORD = "s3cret-" * 43  # 301 bytes


def run_host(server, password, *arguments):
    command = [sys.executable, HOST, "--library", quendo.library().path, "--server", "127.0.0.1",
               "--port", str(server.port), "--from", "me@quendo.test", "--login", "--user",
               "ann", "--password-env", "HOST_TEST_PASSWORD"] + list(arguments)
    environment = dict(os.environ, HOST_TEST_PASSWORD=password)
    return subprocess.run(command, env=environment, capture_output=True, text=True, timeout=60)


@pytest.mark.parametrize("given, status, said, arrived", [
    (LONG_PASSWORD, 0, "sent", 1),
    (LONG_PASSWORD[:51], 1, "not sent: login refused by 127.0.0.1: 535", 0),
])
def test_the_host_logs_in_with_the_whole_password(capture, given, status, said, arrived):
    server = capture(user="ann", password=LONG_PASSWORD)
    run = run_host(server, given, "--to", "a@quendo.test", "--subject", "login")
    assert (run.returncode, run.stderr) == (status, "")
    assert run.stdout.startswith(said), run.stdout
    assert len(server.messages) == arrived


def test_the_host_sends_gb2312_unless_told_otherwise(server):
    run = run_host(server, "pa55", "--to", "Zhang <zhang@quendo.test>, b@quendo.test",
                   "--subject", "测试邮件：你好", "--body", "第二行", "--option", "mailer=Host")
    assert run.stdout == "sent\n", run.stderr
    [(record, message)] = messages(server)
    assert record["rcpt_tos"] == ["zhang@quendo.test", "b@quendo.test"]
    assert record["login"] == "ann"
    assert message["Subject"] == "测试邮件：你好"
    assert message["X-Mailer"] == "Host"
    assert message.get_content_charset() == "gb2312"
    assert message.get_content().strip() == "第二行"
