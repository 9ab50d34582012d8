"""Finding and loading the library, and its functions with their types."""

import ctypes
import ctypes.util
import os
import threading
from typing import Callable, Optional

LIBRARY_VARIABLE = "QUENDO_LIBRARY"
HERE = os.path.dirname(os.path.abspath(__file__))
WINDOWS = os.name == "nt"
FILE_NAME = "quendo.dll" if WINDOWS else "libquendo.so.1"

# The library's settings and options are one store for the whole process:
# whoever sends sets them all first and holds this lock until the send ends.
SEND_LOCK = threading.Lock()


def _candidates():
    """Where the library is looked for, in order."""
    named = os.environ.get(LIBRARY_VARIABLE)
    if named:
        return [named]
    beside = os.path.join(HERE, FILE_NAME)
    if os.path.exists(beside):
        return [beside]
    # The system's search: the loader's own (ld.so's cache and paths; on
    # Windows the DLL search, PATH included).
    return [FILE_NAME, ctypes.util.find_library("quendo") or FILE_NAME]


class Library:
    """The exported functions of one loaded library."""

    def __init__(self, path: str):
        self.path = path
        # stdcall on Windows, which ctypes calls WinDLL.
        loader = ctypes.WinDLL if WINDOWS else ctypes.CDLL  # type: ignore[attr-defined]
        self._dll_folder = None
        if WINDOWS and os.path.isabs(path):
            # log4c.dll is loaded from quendo.dll's own folder; the folder
            # stays searched while the handle lives.
            self._dll_folder = os.add_dll_directory(os.path.dirname(path))
        self._handle = loader(path)
        text, integer = ctypes.c_char_p, ctypes.c_int32
        self.init = self._function("QUENDO_DLLInit",
                                   [text, text, integer, integer, text, text, text, integer])
        self.uninit = self._function("QUENDO_DLLUnInit", [], None)
        self.set_option = self._function("QUENDO_DLLSetOption", [text, text])
        self.send_ex = self._function("QUENDO_DLLSendEmailEx", [text] * 7)
        self.last_error = self._function("QUENDO_DLLGetLastError", [ctypes.c_char_p, integer])
        # Newer libraries tell a failure's fields one by one.
        self.last_result = self._optional("QUENDO_DLLGetLastResult",
                                          [text, ctypes.c_char_p, integer])

    def _function(self, name, argtypes, restype=ctypes.c_int32):
        function = getattr(self._handle, name)
        function.argtypes = argtypes
        function.restype = restype
        return function

    def _optional(self, name, argtypes) -> Optional[Callable]:
        try:
            return self._function(name, argtypes)
        except AttributeError:
            return None

    def error(self):
        """The calling thread's last failure: (number, sentence)."""
        buffer = ctypes.create_string_buffer(4096)
        number = self.last_error(buffer, len(buffer))
        return number, buffer.value.decode("utf-8", "replace")

    def result_field(self, what: str) -> Optional[str]:
        """One field of the calling thread's last send, when the library tells it."""
        if self.last_result is None:
            return None
        buffer = ctypes.create_string_buffer(4096)
        length = self.last_result(what.encode("ascii"), buffer, len(buffer))
        if length < 0:
            return None
        if length >= len(buffer):
            buffer = ctypes.create_string_buffer(length + 1)
            self.last_result(what.encode("ascii"), buffer, len(buffer))
        return buffer.value.decode("utf-8", "replace")


_loaded: Optional[Library] = None
_loading = threading.Lock()


def library() -> Library:
    """The library, loaded on first use."""
    global _loaded
    with _loading:
        if _loaded is None:
            failures = []
            for candidate in _candidates():
                try:
                    _loaded = Library(candidate)
                    break
                except OSError as error:
                    failures.append("%s: %s" % (candidate, error))
            else:
                from ._errors import QuendoError
                raise QuendoError(0, "the quendo library cannot be loaded (" +
                                  "; ".join(failures) + "); set " + LIBRARY_VARIABLE,
                                  kind="library")
        return _loaded
