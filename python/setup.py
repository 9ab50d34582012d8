"""A wheel that carries the library is tagged for one platform (it holds
machine code loaded with ctypes, for any Python 3); without the library it
is pure Python."""

import os

from setuptools import setup
from setuptools.dist import Distribution

HERE = os.path.dirname(os.path.abspath(__file__))
CARRIED = [name for name in ("libquendo.so.1", "quendo.dll")
           if os.path.exists(os.path.join(HERE, "quendo", name))]


class LibraryDistribution(Distribution):
    def has_ext_modules(self):
        return bool(CARRIED)


commands = {}
try:
    from wheel.bdist_wheel import bdist_wheel

    class PlatformWheel(bdist_wheel):
        def get_tag(self):
            python, abi, platform = super().get_tag()
            return ("py3", "none", platform) if CARRIED else (python, abi, platform)

    commands["bdist_wheel"] = PlatformWheel
except ImportError:
    pass

setup(distclass=LibraryDistribution, cmdclass=commands)
