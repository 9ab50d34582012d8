#!/usr/bin/python3
"""A host written in Python: sends one message through the quendo library
with the Python package of this checkout (../python/quendo).

  quendo_ctypes_host.py --library build/native/lib/libquendo.so \\
      --server 127.0.0.1 --port 2525 --from me@example.com --to you@example.com \\
      --subject "Hello" --body "Hello from Python" [--html "<p>Hello</p>"] \\
      [--attach FILE ...] [--option NAME=VALUE ...]

With --login the password (of any length) comes from the environment
variable named by --password-env (default QUENDO_PASSWORD), never from the
command line. Texts are sent in gb2312 unless --option charset=... names
another. The class Quendo is for the tests that call the exported functions
one at a time: it takes any str and encodes it in the charset it labels the
messages with (gb2312 until set_option("charset", ...) chooses another).
"""

import argparse
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "python"))

import quendo  # noqa: E402
from quendo import QuendoError  # noqa: E402  (the tests catch it from here)

# The library labels its messages so until the option charset says otherwise.
LIBRARY_CHARSET = "gb2312"


class Quendo:
    """The library's exported functions, called one at a time through the
    package's binding of the library at `path`."""

    def __init__(self, path):
        self._library = quendo.library(path)
        self.charset = LIBRARY_CHARSET

    def _bytes(self, value):
        if value is None:
            return None
        try:
            return str(value).encode(self.charset)
        except UnicodeEncodeError:
            raise QuendoError(0, "%r is not in %s" % (value, self.charset), kind="text") from None

    def _check(self, result, kind):
        if result != 0:
            number, sentence = self._library.error()
            raise QuendoError(number, sentence, kind=kind or self._library.result_field("kind"))

    def last_error(self):
        """The calling thread's last outcome: (number, sentence); (0, "") after a success."""
        return self._library.error()

    def init(self, server, port, login=False, user="", password="", sender=""):
        """Stores the settings every later send uses (QUENDO_DLLInit, which
        keeps at most 51 bytes of the password)."""
        self._check(self._library.init(b"", self._bytes(server), port, 1 if login else 0,
                                       self._bytes(user), self._bytes(password),
                                       self._bytes(sender), 0), "usage")

    def set_option(self, name, value):
        """Sets one option (None restores its default); the charset option also
        chooses how later texts are encoded."""
        self._check(self._library.set_option(self._bytes(name), self._bytes(value)), "option")
        if name == "charset":
            self.charset = LIBRARY_CHARSET if value is None else value

    def send(self, recipients, subject, body):
        """Sends one plain message (QUENDO_DLLSendEmail)."""
        self._check(self._library.send_email(self._bytes(recipients), self._bytes(subject),
                                             self._bytes(body), 0, 0), None)

    def send_ex(self, to, subject="", text="", html=None, cc=None, bcc=None, attachments=()):
        """Sends one message with everything (QUENDO_DLLSendEmailEx); attachments
        is a list of file paths."""
        attachment_list = "|".join(os.fspath(path) for path in attachments)
        self._check(self._library.send_ex(self._bytes(to), self._bytes(cc), self._bytes(bcc),
                                          self._bytes(subject), self._bytes(text),
                                          self._bytes(html), self._bytes(attachment_list)), None)

    def uninit(self):
        """Restores every option's default."""
        self._library.uninit()
        self.charset = LIBRARY_CHARSET


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--library", required=True, help="path of libquendo.so or quendo.dll")
    parser.add_argument("--server", required=True)
    parser.add_argument("--port", type=int, default=25)
    parser.add_argument("--from", dest="sender", required=True)
    parser.add_argument("--to", required=True)
    parser.add_argument("--cc")
    parser.add_argument("--bcc")
    parser.add_argument("--subject", default="")
    parser.add_argument("--body", default="")
    parser.add_argument("--html")
    parser.add_argument("--attach", action="append", default=[])
    parser.add_argument("--option", action="append", default=[], metavar="NAME=VALUE")
    parser.add_argument("--login", action="store_true")
    parser.add_argument("--user", default="")
    parser.add_argument("--password-env", default="QUENDO_PASSWORD")
    arguments = parser.parse_args()
    settings = {"charset": LIBRARY_CHARSET}
    if arguments.login:
        settings.update(user=arguments.user,
                        password=os.environ.get(arguments.password_env, ""))
    settings.update(option.partition("=")[::2] for option in arguments.option)
    try:
        quendo.library(arguments.library)
        client = quendo.Client(arguments.server, arguments.port, **settings)
        client.send(sender=arguments.sender, to=arguments.to, cc=arguments.cc, bcc=arguments.bcc,
                    subject=arguments.subject, text=arguments.body, html=arguments.html,
                    attachments=arguments.attach)
    except QuendoError as error:
        print("not sent: %s" % error.sentence)
        return 1
    print("sent")
    return 0


if __name__ == "__main__":
    sys.exit(main())
