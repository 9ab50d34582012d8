"""Finding and loading the library, and its functions with their types."""

import ctypes
import ctypes.util
import os
import threading
from typing import List, Optional, Tuple

LIBRARY_VARIABLE = "QUENDO_LIBRARY"
HERE = os.path.dirname(os.path.abspath(__file__))
WINDOWS = os.name == "nt"
FILE_NAME = "quendo.dll" if WINDOWS else "libquendo.so.1"

# The library's settings and options are one store for the whole process:
# whoever sends sets them all first and holds this lock until the send ends.
SEND_LOCK = threading.Lock()

_TEXT, _INT32 = ctypes.c_char_p, ctypes.c_int32
_HANDLE = ctypes.c_void_p


def _candidates() -> List[str]:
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
    """The exported functions of one loaded library, typed for ctypes."""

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
        self.init = self._function("QUENDO_DLLInit",
                                   [_TEXT, _TEXT, _INT32, _INT32, _TEXT, _TEXT, _TEXT, _INT32])
        self.uninit = self._function("QUENDO_DLLUnInit", [], None)
        self.send_email = self._function("QUENDO_DLLSendEmail",
                                         [_TEXT, _TEXT, _TEXT, _INT32, _INT32])
        self.set_option = self._function("QUENDO_DLLSetOption", [_TEXT, _TEXT])
        self.send_ex = self._function("QUENDO_DLLSendEmailEx", [_TEXT] * 7)
        self.last_error = self._function("QUENDO_DLLGetLastError", [ctypes.c_char_p, _INT32])
        self.last_result = self._function("QUENDO_DLLGetLastResult",
                                          [_TEXT, ctypes.c_char_p, _INT32])
        self.message_new = self._function("QUENDO_DLLMessageNew", [], _HANDLE)
        self.message_free = self._function("QUENDO_DLLMessageFree", [_HANDLE])
        self.message_set = self._function("QUENDO_DLLMessageSet", [_HANDLE, _TEXT, _TEXT])
        self.message_add_header = self._function("QUENDO_DLLMessageAddHeader",
                                                 [_HANDLE, _TEXT, _TEXT])
        self.message_attach_file = self._function("QUENDO_DLLMessageAttachFile",
                                                  [_HANDLE, _TEXT, _TEXT, _TEXT, _TEXT])
        self.message_attach_data = self._function(
            "QUENDO_DLLMessageAttachData",
            [_HANDLE, ctypes.c_char_p, ctypes.c_size_t, _TEXT, _TEXT, _TEXT])
        self.message_send = self._function("QUENDO_DLLMessageSend", [_HANDLE])
        self.message_result = self._function("QUENDO_DLLMessageResult",
                                             [_HANDLE, _TEXT, ctypes.c_char_p, ctypes.c_int])

    def _function(self, name, argtypes, restype=ctypes.c_int32):
        function = getattr(self._handle, name)
        function.argtypes = argtypes
        function.restype = restype
        return function

    def error(self) -> Tuple[int, str]:
        """The calling thread's last failure: (number, sentence)."""
        buffer = ctypes.create_string_buffer(4096)
        number = self.last_error(buffer, len(buffer))
        return number, buffer.value.decode("utf-8", "replace")

    def result_field(self, what: str) -> str:
        """One field of the calling thread's last send."""
        return _whole_text(lambda buffer, size: self.last_result(what.encode("ascii"), buffer,
                                                                 size))

    def message_field(self, handle: int, what: str) -> str:
        """One field of a sent message's result."""
        return _whole_text(lambda buffer, size: self.message_result(handle, what.encode("ascii"),
                                                                    buffer, size))


def _whole_text(copy) -> str:
    """A text the library copies into a buffer and whose whole length it
    returns: asked again with room for all of it when it was cut; "" when
    the library has no such text."""
    buffer = ctypes.create_string_buffer(4096)
    length = copy(buffer, len(buffer))
    if length < 0:
        return ""
    if length >= len(buffer):
        buffer = ctypes.create_string_buffer(length + 1)
        copy(buffer, len(buffer))
    return buffer.value.decode("utf-8", "replace")


_loaded: Optional[Library] = None
_loading = threading.Lock()


def library(path: Optional[str] = None) -> Library:
    """The library, loaded on first use: the one at `path` when given, else
    the first of QUENDO_LIBRARY, the one beside the package, the system's."""
    global _loaded
    from ._errors import QuendoError
    with _loading:
        if _loaded is None:
            failures = []
            for candidate in [path] if path else _candidates():
                try:
                    _loaded = Library(candidate)
                    break
                except OSError as error:
                    failures.append("%s: %s" % (candidate, error))
            else:
                raise QuendoError(0, "the quendo library cannot be loaded (" +
                                  "; ".join(failures) + "); set " + LIBRARY_VARIABLE,
                                  kind="library")
        elif path and os.path.realpath(path) != os.path.realpath(_loaded.path):
            raise QuendoError(0, "%s is loaded already, %s cannot be as well" % (
                _loaded.path, path), kind="library")
        return _loaded
