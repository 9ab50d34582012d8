"""What only the message interface gives: inline parts, headers of the host's
own, attachments from bytes, the message fields, partial delivery and the
Result, against the capture server on 127.0.0.1."""

import pytest

import quendo
from conftest import messages

SENDER = "me@quendo.test"
# A PNG's signature and a few bytes with NULs and every line-end byte.
IMAGE = b"\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR\x00\x01\x00\x00\xff\x00\n\r\x00"


@pytest.mark.parametrize("given", ["a path", "bytes"])
def test_an_inline_image_sits_beside_the_html_that_refers_to_it(server, tmp_path, given):
    image = tmp_path / "logo.png"
    image.write_bytes(IMAGE)
    part = image if given == "a path" else ("logo.png", IMAGE, "image/png")
    quendo.send(server="127.0.0.1", port=server.port, sender=SENDER, to=["a@quendo.test"],
                text="see the logo", html='<p><img src="cid:logo@quendo.test"></p>',
                inline={"logo@quendo.test": part})
    [(_, message)] = messages(server)
    [related] = [part for part in message.walk()
                 if part.get_content_type() == "multipart/related"]
    html, picture = related.get_payload()
    assert html.get_content_type() == "text/html"
    assert "cid:logo@quendo.test" in html.get_content()
    assert picture["Content-ID"] == "<logo@quendo.test>"
    assert picture.get_content_type() == "image/png"
    assert picture.get_payload(decode=True) == IMAGE


def test_bytes_arrive_byte_exact_under_their_name_and_type(server):
    data = bytes(range(256)) * 3 + b"\x00\x00"
    quendo.send(server="127.0.0.1", port=server.port, sender=SENDER, to=["a@quendo.test"],
                text="binary", attachments=[("dump.raw", data, "application/x-quendo-dump")])
    [(_, message)] = messages(server)
    [part] = [part for part in message.walk() if part.get_filename()]
    assert part.get_filename() == "dump.raw"
    assert part.get_content_type() == "application/x-quendo-dump"
    assert part.get_payload(decode=True) == data


def test_a_header_of_the_hosts_own_arrives_once(server):
    quendo.send(server="127.0.0.1", port=server.port, sender=SENDER, to=["a@quendo.test"],
                text="t", headers={"X-Ticket": "QD-4711 Grüße"})
    [(record, message)] = messages(server)
    assert message.get_all("X-Ticket") == ["QD-4711 Grüße"]
    assert record["content"].count(b"X-Ticket:") == 1


@pytest.mark.parametrize("name", ["Subject", "content-type", "X-Mailer", "Reply-To",
                                  "Bad:Name"])
def test_a_header_the_library_does_not_take_is_a_quendo_error(server, name):
    with pytest.raises(quendo.QuendoError) as raised:
        quendo.send(server="127.0.0.1", port=server.port, sender=SENDER, to=["a@quendo.test"],
                    text="t", headers={name: "x"})
    assert (raised.value.kind, raised.value.number) == ("usage", 87)
    assert server.transcript() == []


@pytest.mark.parametrize("keyword, value, header, expected", [
    ("reply_to", "Help Desk <help@quendo.test>", "Reply-To", "Help Desk <help@quendo.test>"),
    ("priority", "high", "Importance", "high"),
    ("read_receipt_to", "me@quendo.test", "Disposition-Notification-To", "<me@quendo.test>"),
    ("message_id", "chosen.1@quendo.test", "Message-ID", "<chosen.1@quendo.test>"),
])
def test_each_message_field_gives_its_header(server, keyword, value, header, expected):
    result = quendo.send(server="127.0.0.1", port=server.port, sender=SENDER,
                         to=["a@quendo.test"], text="t", **{keyword: value})
    [(_, message)] = messages(server)
    assert str(message[header]) == expected
    assert "<%s>" % result.message_id == message["Message-ID"]


@pytest.mark.parametrize("keyword, value", [("priority", "urgent"), ("message_id", "no-at"),
                                            ("reply_to", "a@quendo.test, b@quendo.test")])
def test_a_field_value_the_library_refuses_is_a_quendo_error(server, keyword, value):
    with pytest.raises(quendo.QuendoError) as raised:
        quendo.send(server="127.0.0.1", port=server.port, sender=SENDER, to=["a@quendo.test"],
                    **{keyword: value})
    assert (raised.value.kind, raised.value.number) == ("usage", 87)
    assert keyword in raised.value.sentence


def test_with_partial_delivery_the_result_names_the_refused(capture):
    server = capture(reject_recipients=["gone@quendo.test"])
    result = quendo.send(server="127.0.0.1", port=server.port, sender=SENDER,
                         to=["a@quendo.test", "gone@quendo.test", "b@quendo.test"], text="t",
                         partial_delivery=True)
    [(record, _)] = messages(server)
    assert record["rcpt_tos"] == ["a@quendo.test", "b@quendo.test"]
    assert result.partial
    assert result.accepted == ["a@quendo.test", "b@quendo.test"]
    assert result.refused == [("gone@quendo.test", "550 5.1.1 No such user here")]
    assert result.reply.startswith("250")


def test_a_whole_delivery_is_no_partial_one(server):
    result = quendo.send(server="127.0.0.1", port=server.port, sender=SENDER,
                         to=["a@quendo.test"], text="t", partial_delivery=True)
    assert (result.partial, result.refused, result.accepted) == (False, [], ["a@quendo.test"])


def test_a_gb2312_subject_arrives_as_written(server):
    quendo.send(server="127.0.0.1", port=server.port, sender="张三 <%s>" % SENDER,
                to=["a@quendo.test"], subject="测试邮件：你好", text="第二行", charset="gb2312")
    [(_, message)] = messages(server)
    assert message["Subject"] == "测试邮件：你好"
    assert message["From"].addresses[0].display_name == "张三"
    assert message.get_content_charset() == "gb2312"
    assert message.get_content().strip() == "第二行"


def test_a_missing_inline_file_is_a_local_file_failure(server, tmp_path):
    missing = tmp_path / "missing.png"
    with pytest.raises(quendo.QuendoError) as raised:
        quendo.send(server="127.0.0.1", port=server.port, sender=SENDER, to=["a@quendo.test"],
                    html='<img src="cid:x@y">', inline={"x@y": missing})
    assert (raised.value.kind, raised.value.number) == ("local_file", 2)
    assert server.transcript() == []


def test_the_password_leaves_the_library_with_the_send(server):
    client = quendo.Client("127.0.0.1", server.port, user="ann", password="pa55")
    client.send(sender=SENDER, to=["a@quendo.test"], text="with the password")
    # The library keeps the Client's server and user, not its password: a
    # send of its own that the Client did not make cannot log in.
    library = quendo.library()
    assert library.send_ex(b"a@quendo.test", None, None, b"s", b"t", None, None) == -1
    assert library.result_field("kind") == "login"
    client.send(sender=SENDER, to=["a@quendo.test"], text="with the password again")
    assert [r["login"] for r, _ in messages(server, 2)] == ["ann", "ann"]
