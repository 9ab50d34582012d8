"""The package against the capture server on 127.0.0.1."""

import os
import socket
import subprocess
import sys
import threading

import pytest

import quendo
from conftest import messages

SENDER = "me@quendo.test"


def addresses(header):
    return [(a.display_name, a.addr_spec) for a in header.addresses]


def test_send_takes_str_and_lists(server):
    quendo.send(server="127.0.0.1", port=server.port, sender="Jürgen <%s>" % SENDER,
                to=["Doe, John <doe@quendo.test>", "ann@quendo.test"], cc=["cy@quendo.test"],
                bcc=["hidden@quendo.test"], subject="Grüße 你好", text="Köln\n第二行")
    [(record, message)] = messages(server)
    assert record["rcpt_tos"] == ["doe@quendo.test", "ann@quendo.test", "cy@quendo.test",
                                  "hidden@quendo.test"]
    assert addresses(message["To"]) == [("Doe, John", "doe@quendo.test"),
                                        ("", "ann@quendo.test")]
    assert addresses(message["From"]) == [("Jürgen", SENDER)]
    assert message["Subject"] == "Grüße 你好"
    assert message.get_content_charset() == "utf-8"
    assert message.get_content().replace("\r\n", "\n").strip() == "Köln\n第二行"
    assert b"hidden" not in record["content"]


def test_attachments_from_paths_and_from_bytes(server, tmp_path):
    on_disk = tmp_path / "report.bin"
    on_disk.write_bytes(bytes(range(256)))
    quendo.send(server="127.0.0.1", port=server.port, sender=SENDER, to=["a@quendo.test"],
                text="two files", html="<p>two files</p>",
                attachments=[on_disk, ("rows.csv", b"a,b\n1,2\n", "text/csv")])
    [(_, message)] = messages(server)
    files = {part.get_filename(): part.get_content() for part in message.walk()
             if part.get_filename()}
    assert files["report.bin"] == bytes(range(256))
    data = files["rows.csv"]
    assert (data if isinstance(data, bytes) else data.encode()).replace(b"\r\n", b"\n") == \
        b"a,b\n1,2\n"


def test_a_client_logs_in_with_a_password_of_any_length(capture):
    long_password = "p" * 300
    server = capture(user="ann", password=long_password)
    with quendo.Client("127.0.0.1", server.port, user="ann", password=long_password) as client:
        client.send(sender=SENDER, to=["a@quendo.test"], subject="login", text="x")
    [(record, _)] = messages(server)
    assert record["login"] == "ann"


def test_each_client_keeps_its_own_settings(capture):
    first, second = capture(), capture()
    a = quendo.Client("127.0.0.1", first.port, mailer="First mailer")
    b = quendo.Client("127.0.0.1", second.port)
    a.send(sender=SENDER, to=["a@quendo.test"], subject="for the first")
    b.send(sender=SENDER, to=["b@quendo.test"], subject="for the second")
    a.send(sender=SENDER, to=["a@quendo.test"], subject="the first again")
    assert [m["Subject"] for _, m in messages(first, 2)] == ["for the first", "the first again"]
    [(_, message)] = messages(second)
    assert message["Subject"] == "for the second"
    assert message["X-Mailer"] != "First mailer"


def test_clients_in_many_threads_reach_their_own_servers(capture):
    servers = [capture() for _ in range(4)]
    failures = []

    def run(index):
        try:
            client = quendo.Client("127.0.0.1", servers[index].port)
            for round_ in range(3):
                client.send(sender=SENDER, to=["t%d@quendo.test" % index], subject="%d" % round_)
        except Exception as error:  # noqa: BLE001 - reported below
            failures.append(error)

    threads = [threading.Thread(target=run, args=(i,)) for i in range(len(servers))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(60)
    assert failures == []
    for index, server in enumerate(servers):
        assert [r["rcpt_tos"] for r, _ in messages(server, 3)] == [["t%d@quendo.test" % index]] * 3


def test_keep_alive_sends_over_one_connection(server):
    with quendo.Client("127.0.0.1", server.port, keep_alive=True) as client:
        for number in range(3):
            client.send(sender=SENDER, to=["a@quendo.test"], subject=str(number))
    assert len(messages(server, 3)) == 3
    greetings = [line for line in server.transcript() if "EHLO" in line or "HELO" in line]
    assert len(greetings) == 1, greetings


@pytest.mark.parametrize("name, server_options, call, kind, reply, refused", [
    ("recipient refused", dict(reject_recipients=["no@quendo.test"]),
     dict(to=["no@quendo.test"]), "recipient", "550", ["no@quendo.test"]),
    ("login refused", dict(user="ann", password="right"),
     dict(to=["a@quendo.test"], user="ann", password="wrong"), "login", "535", []),
    ("message refused", dict(reject_data=True), dict(to=["a@quendo.test"]), "message", "554", []),
    ("unknown option", {}, dict(to=["a@quendo.test"], colour="blue"), "option", "", []),
    ("a text the charset lacks", {}, dict(to=["a@quendo.test"], charset="gb2312",
                                          text="Grüße"), "text", "", []),
    ("two addresses in one entry", {}, dict(to=["a@quendo.test b@quendo.test"]), "usage", "",
     []),
])
def test_every_failure_is_a_quendo_error(capture, name, server_options, call, kind, reply,
                                         refused):
    server = capture(**server_options)
    with pytest.raises(quendo.QuendoError) as raised:
        quendo.send(server="127.0.0.1", port=server.port, sender=SENDER, subject="s",
                    **dict(dict(text="t"), **call))
    assert raised.value.kind == kind, raised.value.sentence
    assert raised.value.reply.startswith(reply), raised.value.reply
    assert raised.value.refused == refused
    assert server.messages == []


def test_a_closed_port_cannot_be_connected_to():
    closed = socket.socket()
    closed.bind(("127.0.0.1", 0))
    port = closed.getsockname()[1]
    closed.close()
    with pytest.raises(quendo.QuendoError) as raised:
        quendo.send(server="127.0.0.1", port=port, sender=SENDER, to=["a@quendo.test"])
    assert raised.value.kind == "connect"
    assert raised.value.number == 10061


def test_the_library_named_by_quendo_library_is_the_one_loaded(tmp_path):
    script = ("import quendo\n"
              "try:\n"
              "    quendo.send(server='127.0.0.1', sender='a@b.c', to=['d@e.f'])\n"
              "except quendo.QuendoError as error:\n"
              "    print(error.kind)\n")
    environment = dict(os.environ, QUENDO_LIBRARY=str(tmp_path / "missing.so"))
    run = subprocess.run([sys.executable, "-c", script], env=environment, capture_output=True,
                         timeout=60, text=True)
    assert run.stdout.strip() == "library", run.stderr
