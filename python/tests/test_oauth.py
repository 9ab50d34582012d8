"""Logins with an access token the library fetches: the oauth2 keywords
against a token endpoint on https://localhost (the run's own CA) and an SMTP
server that takes only the tokens it issued."""

import pytest

import quendo

USER = "tim@example.test"
SENDER = "sender@example.test"


def token_client(servers, behaviour, client_id, **options):
    return quendo.Client("127.0.0.1", servers.smtp_port, user=USER,
                         oauth2_token_endpoint=servers.token_url(behaviour),
                         oauth2_client_id=client_id, oauth2_refresh_token="rt-initial",
                         ca_file=servers.ca_file, timeout_ms=5000, **options)


@pytest.mark.parametrize("auth, mechanism", [("xoauth2", "XOAUTH2"),
                                             ("oauthbearer", "OAUTHBEARER")])
def test_a_send_logs_in_with_the_token_it_fetched(token_servers, auth, mechanism):
    client = token_client(token_servers, "plain", "python-" + auth, auth=auth)
    result = client.send(sender=SENDER, to=["rcpt@example.test"], subject="token", text="x")
    assert result.reply.startswith("250")
    assert token_servers.journal() == ["AUTH %s inline accepted %s" % (mechanism, USER),
                                       "MESSAGE"]


def test_a_rotated_refresh_token_is_told_and_spent_next(token_servers):
    client = token_client(token_servers, "rotate", "python-rotating", auth="xoauth2")
    first = client.send(sender=SENDER, to=["rcpt@example.test"], text="first")
    assert first.oauth2_refresh_token == "rt-rotated-1"
    # Another Client that kept its connection ends it, and with it the
    # library's token cache: the endpoint takes only the newest refresh
    # token, which the Client now has to give.
    quendo.Client("127.0.0.1", token_servers.smtp_port, keep_alive=True).close()
    second = client.send(sender=SENDER, to=["rcpt@example.test"], text="second")
    assert second.oauth2_refresh_token == "rt-rotated-2"


@pytest.mark.parametrize("behaviour, kind, number", [
    ("refuse", "oauth", 20006),   # 400 invalid_grant
    ("garbage", "oauth", 20007),  # 200 without JSON
])
def test_a_token_the_endpoint_does_not_give_is_an_oauth_failure(token_servers, behaviour, kind,
                                                                number):
    client = token_client(token_servers, behaviour, "python-" + behaviour, auth="xoauth2")
    with pytest.raises(quendo.QuendoError) as raised:
        client.send(sender=SENDER, to=["rcpt@example.test"], text="x")
    assert (raised.value.kind, raised.value.number) == (kind, number)
    assert "token endpoint" in raised.value.sentence
    assert token_servers.journal() == []


def test_a_token_endpoint_without_https_is_refused_as_an_option(token_servers):
    url = token_servers.token_url("plain").replace("https:", "http:")
    with pytest.raises(quendo.QuendoError) as raised:
        quendo.send(server="127.0.0.1", port=token_servers.smtp_port, sender=SENDER,
                    to=["rcpt@example.test"], user=USER, auth="xoauth2",
                    oauth2_token_url=url, oauth2_client_id="python-http")
    assert (raised.value.kind, raised.value.number) == ("option", 87)
