#!/usr/bin/python3
"""A host written in Python: loads the quendo library with ctypes and sends
one message through it.

  quendo_ctypes_host.py --library build/native/lib/libquendo.so \\
      --server 127.0.0.1 --port 2525 --from me@example.com --to you@example.com \\
      --subject "Hello" --body "Hello from Python" [--html "<p>Hello</p>"] \\
      [--attach FILE ...] [--option NAME=VALUE ...]

With --login the password comes from the environment variable named by
--password-env (default QUENDO_PASSWORD), never from the command line.
The class Quendo is the part to copy into a host of your own: it takes any
str and encodes it in the charset it labels the messages with (gb2312 until
set_option("charset", ...) chooses another), and raises QuendoError with the
library's own sentence when a call fails.
"""

import argparse
import ctypes
import os
import sys


class QuendoError(Exception):
    """A failed call: `number` and `sentence` are QUENDO_DLLGetLastError's."""

    def __init__(self, number, sentence):
        super().__init__("%s (error %d)" % (sentence, number))
        self.number = number
        self.sentence = sentence


class Quendo:
    """The library's functions, loaded from `path`."""

    def __init__(self, path):
        # On Windows the functions use __stdcall, which ctypes calls WinDLL.
        loader = ctypes.WinDLL if os.name == "nt" else ctypes.CDLL
        self._library = loader(path)
        text, integer = ctypes.c_char_p, ctypes.c_int32
        self._init = self._function("QUENDO_DLLInit",
                                    [text, text, integer, integer, text, text, text, integer])
        self._uninit = self._function("QUENDO_DLLUnInit", [], None)
        self._send = self._function("QUENDO_DLLSendEmail", [text, text, text, integer, integer])
        self._set_option = self._function("QUENDO_DLLSetOption", [text, text])
        self._send_ex = self._function("QUENDO_DLLSendEmailEx", [text] * 7)
        self._last_error = self._function("QUENDO_DLLGetLastError",
                                          [ctypes.c_char_p, integer])
        self.charset = "gb2312"

    def _function(self, name, argtypes, restype=ctypes.c_int32):
        function = getattr(self._library, name)
        function.argtypes = argtypes
        function.restype = restype
        return function

    def _bytes(self, value):
        if value is None or isinstance(value, bytes):
            return value
        return str(value).encode(self.charset)

    def _check(self, result):
        if result != 0:
            number, sentence = self.last_error()
            raise QuendoError(number, sentence)

    def last_error(self):
        """The calling thread's last outcome: (number, sentence); (0, "") after a success."""
        buffer = ctypes.create_string_buffer(1024)
        number = self._last_error(buffer, len(buffer))
        return number, buffer.value.decode("utf-8", "replace")

    def init(self, server, port, login=False, user="", password="", sender=""):
        """Stores the settings every later send uses."""
        self._check(self._init(b"", self._bytes(server), port, 1 if login else 0,
                               self._bytes(user), self._bytes(password), self._bytes(sender), 0))

    def set_option(self, name, value):
        """Sets one option (None restores its default); the charset option also
        chooses how later texts are encoded."""
        self._check(self._set_option(self._bytes(name), self._bytes(value)))
        if name == "charset":
            self.charset = "gb2312" if value is None else value

    def send(self, recipients, subject, body):
        """Sends one plain message (QUENDO_DLLSendEmail)."""
        self._check(self._send(self._bytes(recipients), self._bytes(subject), self._bytes(body),
                               0, 0))

    def send_ex(self, to, subject="", text="", html=None, cc=None, bcc=None, attachments=()):
        """Sends one message with everything (QUENDO_DLLSendEmailEx); attachments
        is a list of file paths."""
        attachment_list = "|".join(os.fspath(path) for path in attachments)
        self._check(self._send_ex(self._bytes(to), self._bytes(cc), self._bytes(bcc),
                                  self._bytes(subject), self._bytes(text), self._bytes(html),
                                  self._bytes(attachment_list)))

    def uninit(self):
        """Restores every option's default."""
        self._uninit()
        self.charset = "gb2312"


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
    password = os.environ.get(arguments.password_env, "") if arguments.login else ""
    quendo = Quendo(arguments.library)
    try:
        for option in arguments.option:
            name, _, value = option.partition("=")
            quendo.set_option(name, value)
        quendo.init(arguments.server, arguments.port, arguments.login, arguments.user, password,
                    arguments.sender)
        quendo.send_ex(arguments.to, arguments.subject, arguments.body, arguments.html,
                       arguments.cc, arguments.bcc, arguments.attach)
    except QuendoError as error:
        print("not sent: %s" % error.sentence)
        return 1
    finally:
        quendo.uninit()
    print("sent")
    return 0


if __name__ == "__main__":
    sys.exit(main())
