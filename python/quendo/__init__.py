"""Send mail through the quendo mail library.

quendo.send(...) sends one message; quendo.Client(...) keeps one account's
settings (and, with keep_alive=True, its connection) for many. Every failure
is a QuendoError.
"""

from ._client import Client, Result, address_list, send
from ._errors import QuendoError
from ._library import library

__version__ = "1.0.0"
__all__ = ["Client", "QuendoError", "Result", "send", "address_list", "library", "__version__"]
