"""Client: one account's settings, applied to the library before each send."""

import os
import re
import tempfile
from typing import Any, Dict, Iterable, List, Mapping, Optional, Sequence, Tuple, Union

from ._errors import QuendoError
from ._library import SEND_LOCK, library

Addresses = Union[str, Sequence[str], None]
Attachment = Union[str, "os.PathLike[str]", Tuple[str, bytes, str]]

# Every option the library has: a Client sets each one before a send (None
# restores the default), so no other Client's choice is left over.
LIBRARY_OPTIONS = (
    "security", "ca_file", "verify", "auth", "user", "password", "charset", "from_name",
    "reply_to", "mailer", "helo_name", "timeout_ms", "log_content", "log_dialogue",
    "pipelining", "keep_alive", "keep_alive_idle_ms", "log_encoding",
) + (() if os.name == "nt" else ("log_file",))
# Headers that the classic send writes from an option.
HEADER_OPTIONS = {"reply-to": "reply_to", "x-mailer": "mailer"}
_NAME_SPECIALS = re.compile(r'[,;<>"\\]')


def _option_text(value: Any) -> Optional[str]:
    if value is None:
        return None
    if isinstance(value, bool):
        return "1" if value else "0"
    return str(value)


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


class Client:
    """One server and login, with its own settings and options.

    with quendo.Client("smtp.example.com", 587, security="starttls",
                       user="me", password="...", keep_alive=True) as client:
        client.send(sender="me@example.com", to=["you@example.com"], text="Hi")

    Options are the library's (timeout_ms=..., ca_file=..., helo_name=...);
    texts are str, sent in `charset` (UTF-8 unless said otherwise). The
    library's settings are one store for the process, so each send sets them
    all under one lock: Clients in many threads send one at a time.
    """

    def __init__(self, server: str, port: int = 25, security: Optional[str] = None,
                 user: Optional[str] = None, password: Optional[str] = None,
                 keep_alive: bool = False, charset: str = "utf-8", **options: Any):
        self.server = server
        self.port = int(port)
        self.charset = charset
        self.login = user is not None or password is not None
        self.options: Dict[str, Optional[str]] = {
            "security": security, "user": user, "password": password,
            "keep_alive": "1" if keep_alive else None, "charset": charset,
        }
        for name, value in options.items():
            self.options[name] = _option_text(value)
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

    def _bytes(self, value: Optional[str], what: str) -> Optional[bytes]:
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

    def _failure(self) -> QuendoError:
        """The last send's failure, with its fields when the library tells them."""
        quendo = library()
        number, sentence = quendo.error()
        kind = quendo.result_field("kind")
        address = quendo.result_field("address")
        refused = None
        if kind is not None:
            refused = [address] if kind == "recipient" and address else []
        return QuendoError(number, sentence, kind=kind, reply=quendo.result_field("reply"),
                           refused=refused)

    def _option_failure(self) -> QuendoError:
        number, sentence = library().error()
        return QuendoError(number, sentence, kind="option", reply="", refused=[])

    def _apply(self, options: Mapping[str, Optional[str]], sender: bytes) -> None:
        """Every setting and option of this send, the library's others back
        at their defaults. Called with SEND_LOCK held."""
        quendo = library()
        # The server and sender go through Init; the login texts through the
        # options, which take texts of any length.
        quendo.init(b"", self._bytes(self.server, "server"), self.port, 1 if self.login else 0,
                    b"", b"", sender, 0)
        for name in list(LIBRARY_OPTIONS) + [n for n in options if n not in LIBRARY_OPTIONS]:
            value = options.get(name)
            if quendo.set_option(name.encode("ascii"), self._bytes(value, name)) != 0:
                raise self._option_failure()

    def send(self, sender: str, to: Addresses, subject: str = "", text: str = "",
             html: Optional[str] = None, cc: Addresses = None, bcc: Addresses = None,
             attachments: Iterable[Attachment] = (), inline: Optional[Mapping[str, str]] = None,
             headers: Optional[Mapping[str, str]] = None, **options: Any) -> None:
        """Sends one message; raises QuendoError when it was not accepted."""
        if inline:
            raise QuendoError(0, "inline parts need a library with the message interface",
                              kind="usage")
        chosen = dict(self.options)
        for name, value in (headers or {}).items():
            option = HEADER_OPTIONS.get(name.lower())
            if option is None:
                raise QuendoError(0, "the header %s needs a library with the message interface"
                                  % name, kind="usage")
            chosen[option] = value
        for name, value in options.items():
            chosen[name] = _option_text(value)
        name, _, address = sender.rpartition("<")
        if name.strip():
            chosen["from_name"] = name.strip().strip('"')
            sender = address.rstrip(">").strip()
        parts = [address_list(to), address_list(cc), address_list(bcc), subject, text, html]
        names = ["to", "cc", "bcc", "subject", "text", "html"]
        encoded = [self._bytes(value, what) for value, what in zip(parts, names)]
        with tempfile.TemporaryDirectory(prefix="quendo-") as folder:
            paths = _attachment_paths(attachments, folder)
            with SEND_LOCK:
                self._apply(chosen, self._bytes(sender, "sender") or b"")
                quendo = library()
                result = quendo.send_ex(*encoded, os.fsencode("|".join(paths)))
                if result != 0:
                    raise self._failure()


def _attachment_paths(attachments: Iterable[Attachment], folder: str) -> List[str]:
    """Paths as they are; (name, bytes, content type) written to a private
    folder under their name (the content type follows from the name)."""
    paths = []
    for attachment in attachments:
        if isinstance(attachment, tuple):
            name, data, _content_type = attachment
            base = os.path.basename(str(name).replace("\\", "/"))
            if not base or base in (".", ".."):
                raise QuendoError(0, "an attachment's name %r is not a file name" % name,
                                  kind="usage")
            path = os.path.join(folder, base)
            with open(path, "wb") as out:
                out.write(bytes(data))
            paths.append(path)
        else:
            paths.append(os.fspath(attachment))
    for path in paths:
        if "|" in path:
            raise QuendoError(0, "an attachment's path holds \"|\": %s" % path, kind="usage")
    return paths


def send(server: str, sender: str, to: Addresses, port: int = 25, subject: str = "",
         text: str = "", html: Optional[str] = None, cc: Addresses = None, bcc: Addresses = None,
         attachments: Iterable[Attachment] = (), inline: Optional[Mapping[str, str]] = None,
         headers: Optional[Mapping[str, str]] = None, security: Optional[str] = None,
         user: Optional[str] = None, password: Optional[str] = None, charset: str = "utf-8",
         **options: Any) -> None:
    """Sends one message over a connection of its own; raises QuendoError."""
    with Client(server, port, security=security, user=user, password=password,
                charset=charset, **options) as client:
        client.send(sender=sender, to=to, subject=subject, text=text, html=html, cc=cc, bcc=bcc,
                    attachments=attachments, inline=inline, headers=headers)
