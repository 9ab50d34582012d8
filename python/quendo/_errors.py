"""The one exception every failure is raised as."""

import re
from typing import List, Optional

# The library's sentence opens with the step that failed.
# The library's own kinds (QUENDO_DLLGetLastResult "kind"), for a library
# too old to tell them.
_KINDS = [
    ("cannot connect", "connect"), ("greeting", "connect"), ("EHLO/HELO", "connect"),
    ("STARTTLS", "tls"), ("TLS", "tls"), ("login", "login"), ("recipient", "recipient"),
    ("sender", "sender"), ("DATA", "data"), ("message", "message"),
    ("attachment", "local_file"), ("option", "option"), ("unknown option", "option"),
]
_REFUSED = re.compile(r"refused by [^:]+: (.*)$", re.S)
_RECIPIENT = re.compile(r"^recipient <([^>]*)> refused")


def kind_of_sentence(sentence: str) -> str:
    for opening, kind in _KINDS:
        if sentence.startswith(opening):
            return kind
    return "other"


class QuendoError(Exception):
    """A failed send or setting.

    number: the library's error number (QUENDO_DLLGetLastError);
    kind: the library's kind of failure (connect, tls, login, sender,
        recipient, data, message, local_file, usage), or this package's:
        option (an option refused), text (a str the charset cannot hold),
        library (none could be loaded), other;
    reply: the server's reply, when a refusal carried one, else "";
    refused: the refused recipients' addresses;
    sentence: the library's sentence for it.
    """

    def __init__(self, number: int, sentence: str, kind: Optional[str] = None,
                 reply: Optional[str] = None, refused: Optional[List[str]] = None):
        super().__init__("%s (error %d)" % (sentence, number))
        self.number = number
        self.sentence = sentence
        self.kind = kind or kind_of_sentence(sentence)
        if reply is None:
            match = _REFUSED.search(sentence)
            reply = match.group(1) if match else ""
        self.reply = reply
        if refused is None:
            match = _RECIPIENT.match(sentence)
            refused = [match.group(1)] if match else []
        self.refused = refused
