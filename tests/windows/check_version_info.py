"""Reads the VERSIONINFO resource back from quendo.dll, log4c.dll and
quendo-send.exe: the fixed file and product versions and the strings
Windows shows in a file's Properties.

    check_version_info.py BIN_DIR VERSION
"""
import os
import sys

import pefile

DESCRIPTIONS = {
    "quendo.dll": "quendo mail library",
    "log4c.dll": "quendo logging library",
    "quendo-send.exe": "quendo-send: sends one message through the quendo mail library",
}
VFT_APP, VFT_DLL = 1, 2


def version_strings(pe):
    strings = {}
    for info in getattr(pe, "FileInfo", []):
        for entry in info:
            for table in getattr(entry, "StringTable", []):
                strings.update({k.decode(): v.decode() for k, v in table.entries.items()})
    return strings


def packed(version):
    major, minor, patch = (int(part) for part in version.split("."))
    return (major << 16 | minor, patch << 16)


def problems(path, description, version):
    if not os.path.exists(path):
        return [f"{path} is missing"]
    pe = pefile.PE(path)
    if not hasattr(pe, "VS_FIXEDFILEINFO"):
        return [f"{path}: no version resource"]
    fixed = pe.VS_FIXEDFILEINFO[0]
    found = []
    want_ms, want_ls = packed(version)
    if (fixed.FileVersionMS, fixed.FileVersionLS) != (want_ms, want_ls):
        found.append(f"{path}: file version {fixed.FileVersionMS:#x}.{fixed.FileVersionLS:#x}")
    if (fixed.ProductVersionMS, fixed.ProductVersionLS) != (want_ms, want_ls):
        found.append(f"{path}: product version {fixed.ProductVersionMS:#x}")
    want_type = VFT_APP if path.endswith(".exe") else VFT_DLL
    if fixed.FileType != want_type:
        found.append(f"{path}: file type {fixed.FileType}, not {want_type}")
    strings = version_strings(pe)
    expected = {
        "ProductName": "quendo",
        "FileDescription": description,
        "FileVersion": version,
        "ProductVersion": version,
        "OriginalFilename": os.path.basename(path),
    }
    for key, value in expected.items():
        if strings.get(key) != value:
            found.append(f"{path}: {key} is {strings.get(key)!r}, not {value!r}")
    return found


def main():
    bin_dir, version = sys.argv[1], sys.argv[2]
    found = []
    for name, description in DESCRIPTIONS.items():
        found += problems(os.path.join(bin_dir, name), description, version)
    for problem in found:
        print("FAIL:", problem)
    if not found:
        print(f"version {version} in the resources of {len(DESCRIPTIONS)} files")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
