#!/usr/bin/python3
"""A host written in Python: loads the quendo library with ctypes and sends
one message through its three functions.

  quendo_ctypes_host.py --library build/native/lib/libquendo.so \\
      --server 127.0.0.1 --port 2525 --from me@example.com --to you@example.com \\
      --subject "Hello" --body "Hello from Python"

With --login the password comes from the environment variable named by
--password-env (default QUENDO_PASSWORD), never from the command line.
Texts are passed as bytes; a str is encoded as GB2312, the library's charset.
The class Quendo is the part to copy into a host of your own.
"""

import argparse
import ctypes
import os
import sys


class Quendo:
    """The library's three functions, loaded from `path`."""

    def __init__(self, path):
        # On Windows the functions use __stdcall, which ctypes calls WinDLL.
        loader = ctypes.WinDLL if os.name == "nt" else ctypes.CDLL
        self._library = loader(path)
        text, integer = ctypes.c_char_p, ctypes.c_int32
        self._init = self._library.QUENDO_DLLInit
        self._init.argtypes = [text, text, integer, integer, text, text, text, integer]
        self._init.restype = integer
        self._uninit = self._library.QUENDO_DLLUnInit
        self._uninit.argtypes = []
        self._uninit.restype = None
        self._send = self._library.QUENDO_DLLSendEmail
        self._send.argtypes = [text, text, text, integer, integer]
        self._send.restype = integer

    @staticmethod
    def _bytes(value):
        if value is None or isinstance(value, bytes):
            return value
        return value.encode("gb2312")

    def init(self, server, port, login=False, user="", password="", sender=""):
        """Stores the settings; returns 0."""
        return self._init(b"", self._bytes(server), port, 1 if login else 0, self._bytes(user),
                          self._bytes(password), self._bytes(sender), 0)

    def send(self, recipients, subject, body):
        """Sends one message; 0 when the server accepted it, -1 otherwise."""
        return self._send(self._bytes(recipients), self._bytes(subject), self._bytes(body), 0, 0)

    def uninit(self):
        self._uninit()


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--library", required=True, help="path of libquendo.so or quendo.dll")
    parser.add_argument("--server", required=True)
    parser.add_argument("--port", type=int, default=25)
    parser.add_argument("--from", dest="sender", required=True)
    parser.add_argument("--to", required=True)
    parser.add_argument("--subject", default="")
    parser.add_argument("--body", default="")
    parser.add_argument("--login", action="store_true")
    parser.add_argument("--user", default="")
    parser.add_argument("--password-env", default="QUENDO_PASSWORD")
    arguments = parser.parse_args()
    password = os.environ.get(arguments.password_env, "") if arguments.login else ""
    quendo = Quendo(arguments.library)
    quendo.init(arguments.server, arguments.port, arguments.login, arguments.user, password,
                arguments.sender)
    result = quendo.send(arguments.to, arguments.subject, arguments.body)
    quendo.uninit()
    print("sent" if result == 0 else "not sent (result %d; the library's log tells why)" % result)
    return 0 if result == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
