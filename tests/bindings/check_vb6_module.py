"""Checks the Declare lines of bindings/vb6/Quendo.bas against quendo.h:
every exported function is declared under its own name; each declaration of
an export (its own name or an Alias) has the header's number of arguments,
a Function As Long for a 32-bit result or a handle and a Sub for none, a 32-bit integer
as ByVal ... As Long, and a text as ByVal ... As String or as the first
element of a byte array, ByRef ... As Byte.

    check_vb6_module.py QUENDO_H QUENDO_BAS
"""
import re
import sys

HEADER_FUNCTION = re.compile(
    r"QUENDO_API\s+(\w+(?:\s*\*)?)\s+QUENDO_CALL\s+(QUENDO_DLL\w+)\s*\(([^)]*)\)\s*;", re.S)
DECLARE = re.compile(
    r'^\s*(?:Public\s+|Private\s+)?Declare\s+(?:PtrSafe\s+)?(Function|Sub)\s+(\w+)\s+'
    r'Lib\s+"quendo\.dll"(?:\s+Alias\s+"(\w+)")?\s*\(([^)]*)\)\s*(?:As\s+(\w+))?\s*$',
    re.M | re.I)
ARGUMENT = re.compile(r"^(ByVal|ByRef)\s+\w+\s+As\s+(\w+)$", re.I)


def header_exports(text):
    exports = {}
    for result, name, parameters in HEADER_FUNCTION.findall(text):
        kinds = []
        for parameter in parameters.split(","):
            parameter = " ".join(parameter.split())
            if parameter in ("", "void"):
                continue
            kinds.append("text" if "char*" in parameter.replace(" *", "*") else "integer")
        exports[name] = (result, kinds)
    return exports


def problems_of(declaration, result, kinds):
    kind, name, alias, arguments, returned = declaration
    found = []
    wanted = ("Sub", None) if result == "void" else ("Function", "long")
    if (kind.capitalize(), returned.lower() if returned else None) != wanted:
        found.append("%s: returns %s %s, the header %s" % (name, kind, returned, result))
    given = [" ".join(a.split()) for a in arguments.replace("_\n", " ").split(",") if a.strip()]
    if len(given) != len(kinds):
        return found + ["%s: %d arguments, the header %d" % (name, len(given), len(kinds))]
    for index, (argument, expected) in enumerate(zip(given, kinds), 1):
        match = ARGUMENT.match(argument)
        form = (match.group(1).lower(), match.group(2).lower()) if match else None
        allowed = ([("byval", "string"), ("byref", "byte")] if expected == "text"
                   else [("byval", "long")])
        if form not in allowed:
            found.append("%s: argument %d '%s' is no %s" % (name, index, argument, expected))
    return found


def main():
    with open(sys.argv[1]) as header:
        exports = header_exports(header.read())
    with open(sys.argv[2], newline="") as module:
        text = module.read().replace("\r\n", "\n").replace(" _\n", " ")
    declarations = DECLARE.findall(text)
    found = []
    if not exports:
        found.append("no exported function found in the header")
    own_names = {name for _, name, alias, _, _ in declarations if not alias}
    for missing in sorted(set(exports) - own_names):
        found.append("%s is not declared" % missing)
    for declaration in declarations:
        target = declaration[2] or declaration[1]
        if target not in exports:
            found.append("%s declares %s, which quendo.h does not export"
                         % (declaration[1], target))
            continue
        found += problems_of(declaration, *exports[target])
    for problem in found:
        print("FAIL:", problem)
    if not found:
        print("%d Declare lines match the %d exports of quendo.h" % (len(declarations), len(exports)))
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
