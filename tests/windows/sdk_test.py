"""The Windows SDK zip made by scripts/windows-sdk, as a Windows developer
gets it: exactly the files it should hold, each binary of its folder's
architecture and stripped with its debug information beside it, import
libraries with the names each compiler links against, and hosts built
against them that send through the DLLs under Wine (64-bit Wine for x64):
one linked Visual C++-style by lld-link against quendo.lib, the example
linked by MinGW against libquendo.dll.a.

    sdk_test.py ZIP     (run by /usr/bin/python3; the WINEPREFIX must be a 64-bit one)
"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tools"))
from smtp_capture_server import CaptureServer, parse_message  # noqa: E402

ZIP = None
BINARIES = ["quendo.dll", "log4c.dll", "quendo-send.exe"]
SHIPPED = (["README-windows.md", "include/quendo.h", "examples/send_one.c",
            "bindings/csharp/Quendo.cs", "bindings/pascal/quendo.pas", "bindings/vb6/Quendo.bas"] +
           ["bin/%s/%s%s" % (arch, name, suffix) for arch in ("x86", "x64")
            for name in BINARIES for suffix in ("", ".debug")] +
           ["lib/%s/%s" % (arch, name) for arch in ("x86", "x64")
            for name in ("quendo.lib", "libquendo.dll.a")])
# arch: (objdump format, MinGW prefix, clang target, llvm-dlltool machine,
#        what a __stdcall function of 8 argument bytes is called)
ARCHES = {
    "x86": ("pei-i386", "i686-w64-mingw32", "i686-pc-windows-msvc", "i386", "_{}@{}"),
    "x64": ("pei-x86-64", "x86_64-w64-mingw32", "x86_64-pc-windows-msvc", "i386:x86-64", "{}"),
}
EXPORTS = {"QUENDO_DLLInit": 32, "QUENDO_DLLUnInit": 0, "QUENDO_DLLSendEmail": 20,
           "QUENDO_DLLSetOption": 8, "QUENDO_DLLSendEmailEx": 28, "QUENDO_DLLGetLastError": 8,
           "QUENDO_DLLGetLastResult": 12}
HOST_IMPORTS = {"ExitProcess": 4, "GetCommandLineA": 0, "GetStdHandle": 4, "WriteFile": 20}


def run(command, **options):
    return subprocess.run(command, capture_output=True, text=True, errors="replace", timeout=120,
                          **options)


def sections(objdump, path):
    listing = run([objdump, "-h", path]).stdout
    return {line.split()[1] for line in listing.splitlines()
            if line.strip() and line.split()[0].isdigit()}


class SdkZipTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory()
        with zipfile.ZipFile(ZIP) as archive:
            cls.names = [name for name in archive.namelist() if not name.endswith("/")]
            archive.extractall(cls.scratch.name)
        tops = {name.split("/")[0] for name in cls.names}
        cls.top = tops.pop() if len(tops) == 1 else None
        cls.sdk = os.path.join(cls.scratch.name, cls.top or "")

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def path(self, name):
        return os.path.join(self.sdk, name)

    def test_holds_exactly_the_sdk_in_one_folder(self):
        self.assertIsNotNone(self.top, "the zip has more than one top folder")
        self.assertTrue(self.top.startswith("quendo-") and self.top.endswith("-windows"), self.top)
        inside = sorted(name[len(self.top) + 1:] for name in self.names)
        self.assertEqual(inside, sorted(SHIPPED))

    def test_each_binary_is_of_its_folders_architecture(self):
        for arch, (format_, prefix, *_) in ARCHES.items():
            for name in BINARIES:
                with self.subTest(arch=arch, file=name):
                    header = run([prefix + "-objdump", "-f", self.path("bin/%s/%s" % (arch, name))])
                    self.assertIn("file format " + format_, header.stdout)

    def test_binaries_are_stripped_and_name_their_debug_files(self):
        for arch, (_, prefix, *_) in ARCHES.items():
            objdump = prefix + "-objdump"
            for name in BINARIES:
                with self.subTest(arch=arch, file=name):
                    binary = self.path("bin/%s/%s" % (arch, name))
                    shipped = sections(objdump, binary)
                    self.assertEqual({s for s in shipped if s.startswith(".debug")}, set())
                    self.assertIn(".gnu_debuglink", shipped)
                    link = run([prefix + "-objcopy", "--dump-section",
                                ".gnu_debuglink=/dev/stdout", binary, os.devnull]).stdout
                    self.assertEqual(link.split("\0")[0], name + ".debug")
                    self.assertIn(".debug_info", sections(objdump, binary + ".debug"))

    def test_visual_cpp_import_libraries_carry_the_names_its_compiler_gives(self):
        for arch, (*_, decorated) in ARCHES.items():
            with self.subTest(arch=arch):
                symbols = run(["llvm-nm", self.path("lib/%s/quendo.lib" % arch)]).stdout.split()
                for name, size in EXPORTS.items():
                    self.assertIn(decorated.format(name, size), symbols)
                    self.assertIn("__imp_" + decorated.format(name, size), symbols)

    def test_a_host_linked_by_lld_link_against_quendo_lib_sends(self):
        for arch, (_, _, target, machine, decorated) in ARCHES.items():
            with self.subTest(arch=arch):
                host = self.link_visual_cpp_host(arch, target, machine, decorated)
                with CaptureServer() as server:
                    result = self.run_in_bin(arch, host, str(server.port))
                    self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                    self.assertEqual(self.only_subject(server), "linked by lld-link")

    def test_the_example_linked_by_mingw_against_its_import_library_sends(self):
        for arch, (_, prefix, *_) in ARCHES.items():
            with self.subTest(arch=arch):
                example = os.path.join(self.scratch.name, "send_one-%s.exe" % arch)
                built = run([prefix + "-gcc", "-std=c89", "-pedantic", "-Wall", "-Werror",
                             "-I", self.path("include"), self.path("examples/send_one.c"),
                             "-L", self.path("lib/" + arch), "-lquendo", "-o", example])
                self.assertEqual(built.returncode, 0, built.stderr)
                with CaptureServer() as server:
                    result = self.run_in_bin(arch, example, "127.0.0.1", str(server.port),
                                             "sdk@quendo.test", "to@quendo.test",
                                             "the example", "sent by send_one", "utf-8")
                    self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                    self.assertEqual(self.only_subject(server), "the example")

    def link_visual_cpp_host(self, arch, target, machine, decorated):
        out = os.path.join(self.scratch.name, "msvc-" + arch)
        os.makedirs(out, exist_ok=True)
        obj, exe = os.path.join(out, "host.obj"), os.path.join(out, "host.exe")
        compiled = run(["clang-14", "--target=" + target, "-O1", "-Wall", "-Wextra", "-Werror",
                        "-I", self.path("include"), "-c", os.path.join(HERE, "msvc_host.c"),
                        "-o", obj])
        self.assertEqual(compiled.returncode, 0, compiled.stderr)
        # There is no Windows SDK here: the kernel32 import library of the
        # four functions the host calls, made the way quendo.lib is.
        definition = os.path.join(out, "kernel32.def")
        with open(definition, "w") as out_file:
            out_file.write("LIBRARY kernel32.dll\nEXPORTS\n")
            for name, size in HOST_IMPORTS.items():
                out_file.write("    %s\n" % decorated.format(name, size).lstrip("_"))
        kernel32 = os.path.join(out, "kernel32.lib")
        made = run(["llvm-dlltool", "-m", machine, "-d", definition, "-k", "-l", kernel32])
        self.assertEqual(made.returncode, 0, made.stderr)
        linked = run(["lld-link-14", "/nologo", "/nodefaultlib", "/entry:HostMain",
                      "/subsystem:console", "/out:" + exe, obj,
                      self.path("lib/%s/quendo.lib" % arch), kernel32])
        self.assertEqual(linked.returncode, 0, linked.stdout + linked.stderr)
        return exe

    def run_in_bin(self, arch, program, *arguments):
        """Runs `program` from the SDK's bin folder of `arch`, beside the DLLs."""
        bin_dir = self.path("bin/" + arch)
        placed = shutil.copy(program, bin_dir)
        try:
            return run(["wine", placed] + list(arguments), cwd=bin_dir,
                       env=dict(os.environ, WINEDEBUG="-all"), stdin=subprocess.DEVNULL)
        finally:
            os.remove(placed)

    def only_subject(self, server):
        self.assertTrue(server.handler.wait_for_messages(1), "no message arrived")
        self.assertEqual(len(server.messages), 1)
        return parse_message(server.messages[0]["content"])["Subject"]


if __name__ == "__main__":
    ZIP = sys.argv.pop(1)
    unittest.main()
