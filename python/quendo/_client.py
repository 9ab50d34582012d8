"""Client: one account's settings, applied to the library before each send,
and the message, built through the library's message interface."""

import os
import re
from dataclasses import dataclass, field
from typing import Any, Dict, Iterable, List, Mapping, Optional, Sequence, Tuple, Union

from ._errors import QuendoError
from ._library import SEND_LOCK, Library, library

Addresses = Union[str, Sequence[str], None]
FileOrData = Union[str, "os.PathLike[str]", Tuple[str, bytes, str]]

# Every option the library has: a Client sets each one before a send (None
# restores the default), so no other Client's choice is left over.
LIBRARY_OPTIONS = (
    "security", "ca_file", "verify", "auth", "user", "password", "charset", "from_name",
    "reply_to", "mailer", "helo_name", "timeout_ms", "log_content", "log_dialogue",
    "pipelining", "keep_alive", "keep_alive_idle_ms", "log_encoding", "partial_delivery",
    "final_reply_timeout_ms", "oauth2_provider", "oauth2_tenant", "oauth2_token_url",
    "oauth2_client_id", "oauth2_client_secret", "oauth2_refresh_token", "oauth2_scope",
    "oauth2_grant", "outbox", "outbox_mode", "outbox_max_age", "outbox_resend_unknown",
    "outbox_keep_days",
) + (() if os.name == "nt" else ("log_file",))
# Taken out of the library as soon as the send ends: the Client gives them
# again for its next one.
SECRET_OPTIONS = ("password", "oauth2_client_secret", "oauth2_refresh_token")
# Keyword spellings that name a library option by what it is.
OPTION_SPELLINGS = {"oauth2_token_endpoint": "oauth2_token_url"}
# The token endpoint refused to issue a token (20006) or answered without
# one (20007): the library counts both as a failed login.
OAUTH_FAILURES = (20006, 20007)
_NAME_SPECIALS = re.compile(r'[,;<>"\\]')


@dataclass(frozen=True)
class Result:
    """What the server said to a message it took.

    partial: only the `accepted` recipients have it (option
        partial_delivery), the `refused` ones as (address, reply);
    oauth2_refresh_token: the refresh token the token endpoint rotated to,
        to be kept for the next run ("" when it was not rotated); the Client
        sends with it from now on.
    """

    message_id: str
    queue_id: str
    reply: str
    accepted: List[str] = field(default_factory=list)
    refused: List[Tuple[str, str]] = field(default_factory=list)
    partial: bool = False
    oauth2_refresh_token: str = ""


def _option_text(value: Any) -> Optional[str]:
    if value is None:
        return None
    if isinstance(value, bool):
        return "1" if value else "0"
    return str(value)


def _options(given: Mapping[str, Any]) -> Dict[str, Optional[str]]:
    return {OPTION_SPELLINGS.get(name, name): _option_text(value) for name, value in given.items()}


def _entry(address: str) -> str:
    """One address as the library's list reads it: a name with a comma or
    another special character in quotes."""
    address = address.strip()
    if "@" not in address or "," in address.split("<")[-1] or ";" in address.split("<")[-1]:
        raise QuendoError(13, "%r is not one address" % address, kind="usage")
    if "<" not in address:
        if any(c.isspace() for c in address):
            raise QuendoError(13, "%r is not one address" % address, kind="usage")
        return address
    name, _, rest = address.rpartition("<")
    name = name.strip()
    if name.startswith('"') and name.endswith('"') and len(name) >= 2:
        return address
    if not _NAME_SPECIALS.search(name):
        return address
    quoted = name.replace("\\", "\\\\").replace('"', '\\"')
    return '"%s" <%s' % (quoted, rest)


def address_list(addresses: Addresses) -> str:
    """A str as the library's list text; a list or tuple entry by entry (a
    list is never written as Python shows it)."""
    if addresses is None:
        return ""
    if isinstance(addresses, str):
        return addresses
    return ",".join(_entry(str(address)) for address in addresses)


def _lines(text: str) -> List[str]:
    return [line for line in text.split("\n") if line]


def _refusals(text: str) -> List[Tuple[str, str]]:
    """The library's refused lines: address, a blank, the reply."""
    refusals = []
    for line in _lines(text):
        address, _, reply = line.partition(" ")
        refusals.append((address, reply))
    return refusals


class _Encoder:
    """str to the bytes of one charset; what it cannot hold is a QuendoError."""

    def __init__(self, charset: str):
        self.charset = charset

    def __call__(self, value: Optional[str], what: str) -> Optional[bytes]:
        if value is None:
            return None
        try:
            return str(value).encode(self.charset)
        except UnicodeEncodeError as error:
            raise QuendoError(0, "%s holds %r, which %s does not have" % (
                what, error.object[error.start:error.end], self.charset), kind="text") from None
        except LookupError:
            raise QuendoError(0, "charset %s is unknown to Python" % self.charset,
                              kind="option") from None


class _Message:
    """One message handle of the library, freed on leaving the with block."""

    def __init__(self, quendo: Library, encode: _Encoder):
        self.quendo = quendo
        self.encode = encode
        self.handle = quendo.message_new()
        if not self.handle:
            raise QuendoError(14, "no memory for a new message", kind="usage")

    def __enter__(self) -> "_Message":
        return self

    def __exit__(self, *exc: Any) -> None:
        self.quendo.message_free(self.handle)

    def _check(self, outcome: int) -> None:
        if outcome != 0:
            number, sentence = self.quendo.error()
            raise QuendoError(number, sentence, kind="usage")

    def set(self, name: str, value: Optional[str]) -> None:
        if value:
            self._check(self.quendo.message_set(self.handle, name.encode("ascii"),
                                                self.encode(value, name)))

    def add_header(self, name: str, value: str) -> None:
        self._check(self.quendo.message_add_header(
            self.handle, self.encode(name, "a header name"), self.encode(value, name)))

    def attach(self, item: FileOrData, content_id: Optional[str] = None) -> None:
        cid = self.encode(content_id, "a content id")
        if isinstance(item, tuple):
            name, data, content_type = item
            data = bytes(data)
            self._check(self.quendo.message_attach_data(
                self.handle, data, len(data), self.encode(name, "an attachment's name"),
                self.encode(content_type, "an attachment's type"), cid))
        else:
            self._check(self.quendo.message_attach_file(self.handle, os.fsencode(item), None,
                                                        None, cid))

    def fill(self, fields: Iterable[Tuple[str, Optional[str]]], headers: Mapping[str, str],
             attachments: Iterable[FileOrData], inline: Mapping[str, FileOrData]) -> None:
        for name, value in fields:
            self.set(name, value)
        for name, value in headers.items():
            self.add_header(name, value)
        for item in attachments:
            self.attach(item)
        for content_id, item in inline.items():
            self.attach(item, content_id)

    def field(self, what: str) -> str:
        return self.quendo.message_field(self.handle, what)


class Client:
    """One server and login, with its own settings and options.

    with quendo.Client("smtp.example.com", 587, security="starttls",
                       user="me", password="...", keep_alive=True) as client:
        client.send(sender="me@example.com", to=["you@example.com"], text="Hi")

    Options are the library's (timeout_ms=..., ca_file=..., oauth2_client_id=...);
    texts are str, sent in `charset` (UTF-8 unless said otherwise). The
    library's settings are one store for the process, so each send sets them
    all under one lock: Clients in many threads send one at a time.
    """

    def __init__(self, server: str, port: int = 25, security: Optional[str] = None,
                 user: Optional[str] = None, password: Optional[str] = None,
                 keep_alive: bool = False, charset: str = "utf-8", **options: Any):
        self.server = server
        self.port = int(port)
        self.options: Dict[str, Optional[str]] = {
            "security": security, "user": user, "password": password,
            "keep_alive": "1" if keep_alive else None, "charset": charset,
        }
        self.options.update(_options(options))
        # A login with a password and one with an access token (auth
        # xoauth2, oauthbearer) both give the user.
        self.login = user is not None or password is not None
        self._closed = False

    def __enter__(self) -> "Client":
        return self

    def __exit__(self, *exc: Any) -> None:
        self.close()

    def close(self) -> None:
        """Ends a kept connection (QUIT) when this Client kept one open."""
        if self._closed:
            return
        self._closed = True
        if self.options.get("keep_alive") == "1":
            with SEND_LOCK:
                library().uninit()

    def send(self, sender: str, to: Addresses, subject: str = "", text: str = "",
             html: Optional[str] = None, cc: Addresses = None, bcc: Addresses = None,
             attachments: Iterable[FileOrData] = (),
             inline: Optional[Mapping[str, FileOrData]] = None,
             headers: Optional[Mapping[str, str]] = None, reply_to: Optional[str] = None,
             priority: Optional[str] = None, read_receipt_to: Optional[str] = None,
             message_id: Optional[str] = None, **options: Any) -> Result:
        """Sends one message; raises QuendoError unless the server took it.

        attachments: file paths, or (name, bytes, content type);
        inline: {content id: the same}, parts the HTML shows as "cid:<id>";
        headers: header lines of the host's own (not those the library
            writes: From, To, Subject, Content-..., Reply-To, X-Mailer ...);
        priority: "high", "normal" or "low"; message_id: without <>;
        options: the library's options for this send alone.
        """
        chosen = dict(self.options)
        chosen.update(_options(options))
        encode = _Encoder(chosen.get("charset") or "utf-8")
        quendo = library()
        with _Message(quendo, encode) as message:
            message.fill((("to", address_list(to)), ("cc", address_list(cc)),
                          ("bcc", address_list(bcc)), ("from", _entry(sender)),
                          ("subject", subject), ("text", text), ("html", html),
                          ("reply_to", reply_to), ("priority", priority),
                          ("read_receipt_to", read_receipt_to), ("message_id", message_id)),
                         headers or {}, attachments, inline or {})
            with SEND_LOCK:
                try:
                    self._apply(quendo, chosen, encode)
                    return self._deliver(quendo, message)
                finally:
                    for name in SECRET_OPTIONS:
                        quendo.set_option(name.encode("ascii"), None)

    def _apply(self, quendo: Library, options: Mapping[str, Optional[str]],
               encode: _Encoder) -> None:
        """Every setting and option of this send, the library's others back
        at their defaults. Called with SEND_LOCK held."""
        # The server goes through Init; the login texts through the options,
        # which take texts of any length; the sender is the message's own.
        quendo.init(b"", encode(self.server, "server"), self.port, 1 if self.login else 0,
                    b"", b"", b"", 0)
        for name in list(LIBRARY_OPTIONS) + [n for n in options if n not in LIBRARY_OPTIONS]:
            if quendo.set_option(name.encode("ascii"), encode(options.get(name), name)) != 0:
                number, sentence = quendo.error()
                raise QuendoError(number, sentence, kind="option")

    def _deliver(self, quendo: Library, message: _Message) -> Result:
        outcome = quendo.message_send(message.handle)
        if outcome < 0:
            raise _failure(quendo, message)
        rotated = quendo.result_field("oauth2_refresh_token")
        if rotated:
            self.options["oauth2_refresh_token"] = rotated
        return Result(message_id=message.field("message_id"), queue_id=message.field("queue_id"),
                      reply=message.field("reply"), accepted=_lines(message.field("accepted")),
                      refused=_refusals(message.field("refused")), partial=outcome == 1,
                      oauth2_refresh_token=rotated)


def _failure(quendo: Library, message: _Message) -> QuendoError:
    """The failed send as a QuendoError, the sentence read before anything
    else can replace it."""
    number, sentence = quendo.error()
    if not message.field("status"):
        # Refused before any delivery began: only reading a file can fail there.
        return QuendoError(number, sentence, kind="local_file")
    kind = "oauth" if number in OAUTH_FAILURES else quendo.result_field("kind")
    refused = [address for address, _ in _refusals(message.field("refused"))]
    return QuendoError(number, sentence, kind=kind, reply=quendo.result_field("reply"),
                       refused=refused)


def send(server: str, sender: str, to: Addresses, port: int = 25, subject: str = "",
         text: str = "", html: Optional[str] = None, cc: Addresses = None, bcc: Addresses = None,
         attachments: Iterable[FileOrData] = (), inline: Optional[Mapping[str, FileOrData]] = None,
         headers: Optional[Mapping[str, str]] = None, reply_to: Optional[str] = None,
         priority: Optional[str] = None, read_receipt_to: Optional[str] = None,
         message_id: Optional[str] = None, security: Optional[str] = None,
         user: Optional[str] = None, password: Optional[str] = None, charset: str = "utf-8",
         **options: Any) -> Result:
    """Sends one message over a connection of its own; raises QuendoError
    unless the server took it. The keywords are Client's and Client.send's."""
    with Client(server, port, security=security, user=user, password=password,
                charset=charset, **options) as client:
        return client.send(sender=sender, to=to, subject=subject, text=text, html=html, cc=cc,
                           bcc=bcc, attachments=attachments, inline=inline, headers=headers,
                           reply_to=reply_to, priority=priority,
                           read_receipt_to=read_receipt_to, message_id=message_id)
