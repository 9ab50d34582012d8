"""The library's log on Linux, seen from a host process of its own: nothing
without LOG4C_FILE or a log4crc, the option log_file's file in UTF-8, the
option log_encoding gb2312 for the bytes of old, a refused login named.
The package sends through the message interface, whose sends log their
outcome and end, not the classic send's opening line with the texts."""

import os
import subprocess
import sys

import pytest

HOST = r"""
import sys, quendo
port, options = int(sys.argv[1]), dict(a.split("=", 1) for a in sys.argv[2:])
user = options.pop("user", None)
try:
    quendo.send(server="127.0.0.1", port=port, sender="me@quendo.test", to=["a@quendo.test"],
                subject="Ké 你好", text="body", user=user, password=user and "wrong",
                **options)
except quendo.QuendoError as error:
    print(error.kind)
"""

SENT = "发送成功！"
END = "结束发送Email"
LOGIN_REFUSED = "登录被拒绝!"
CANNOT_CONNECT = "不能连接到服务器!"

pytestmark = pytest.mark.skipif(sys.platform == "win32", reason="the Linux log")


def run_host(tmp_path, server, *options):
    environment = {k: v for k, v in os.environ.items() if k != "LOG4C_FILE"}
    # No log4crc where log4c looks for one.
    environment.update(HOME=str(tmp_path), LOG4C_RCPATH=str(tmp_path),
                       PYTHONPATH=os.pathsep.join(sys.path))
    return subprocess.run([sys.executable, "-c", HOST, str(server.port)] + list(options),
                          env=environment, cwd=str(tmp_path), capture_output=True, timeout=60)


def test_without_a_log_file_nothing_is_logged(tmp_path, server):
    run = run_host(tmp_path, server)
    assert run.returncode == 0, run.stderr
    assert (run.stdout, run.stderr) == (b"", b"")
    assert len(server.messages) == 1


@pytest.mark.parametrize("encoding, charset", [(None, "utf-8"), ("gb2312", "gb2312")])
def test_the_option_log_file_names_the_file(tmp_path, server, encoding, charset):
    log = tmp_path / "quendo.log"
    options = ["log_file=%s" % log, "charset=%s" % charset]
    if encoding:
        options.append("log_encoding=" + encoding)
    run = run_host(tmp_path, server, *options)
    assert run.returncode == 0, run.stderr
    assert run.stderr == b""
    written = log.read_bytes()
    # The library's texts in the log's encoding.
    assert SENT.encode(charset) in written
    assert END.encode(charset) in written
    if charset == "utf-8":
        written.decode("utf-8")


def test_a_refused_login_is_logged_as_such(tmp_path, server):
    log = tmp_path / "quendo.log"
    run = run_host(tmp_path, server, "user=ann", "log_file=%s" % log)
    assert run.stdout.strip() == b"login", run.stderr
    written = log.read_text("utf-8")
    assert LOGIN_REFUSED in written
    assert CANNOT_CONNECT not in written
