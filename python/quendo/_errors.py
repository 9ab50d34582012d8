"""The one exception every failure is raised as."""

from typing import List, Optional


class QuendoError(Exception):
    """A failed send, message or setting.

    number: the library's error number (QUENDO_DLLGetLastError), 0 for a
        failure this package found before calling it;
    kind: what failed. The library's kinds: connect, tls, login, sender,
        recipient, data, message, local_file (an attachment that cannot be
        read), usage (a message field, header or address refused); this
        package's: oauth (the token endpoint refused or gave no usable
        token: numbers 20006 and 20007), option (an option refused), text
        (a str the charset cannot hold), library (none could be loaded);
    reply: the server's reply, when a refusal carried one, else "";
    refused: the refused recipients' addresses;
    sentence: the library's sentence for it.
    """

    def __init__(self, number: int, sentence: str, kind: str = "usage", reply: str = "",
                 refused: Optional[List[str]] = None):
        super().__init__("%s (error %d)" % (sentence, number))
        self.number = number
        self.sentence = sentence
        self.kind = kind
        self.reply = reply
        self.refused = list(refused or [])
