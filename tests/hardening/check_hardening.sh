#!/usr/bin/env bash
# Reads the hardening flags back from the built files, so that none can go
# without a failing test.
#   check_hardening.sh elf BUILD_DIR FORTIFIED(0|1)
#       libquendo.so and quendo-send: full RELRO (GNU_RELRO and BIND_NOW), no
#       executable stack, the stack protector; fortified calls in the library
#       of an optimised build; a position-independent program. Every program
#       and library of the build tree: no empty run-path entry (it would mean
#       the current folder).
#   check_hardening.sh pe BUILD_DIR OBJDUMP
#       quendo.dll, log4c.dll and quendo-send.exe: ASLR (DYNAMIC_BASE) and DEP
#       (NX_COMPAT); a 64-bit image also the high-entropy ASLR (HIGH_ENTROPY_VA).
set -uo pipefail

kind=$1 build=$2
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

check_elf() {
    local file=$1 fortified=$2
    readelf -lW "$file" | grep -q GNU_RELRO || fail "$file: no GNU_RELRO segment"
    readelf -dW "$file" | grep -Eq '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW' ||
        fail "$file: not bound at load time (BIND_NOW)"
    readelf -lW "$file" | grep GNU_STACK | grep -q 'RWE' && fail "$file: executable stack"
    local symbols
    symbols=$(readelf --dyn-syms -W "$file")
    grep -q '__stack_chk_fail' <<<"$symbols" || fail "$file: no stack protector"
    if [ "$fortified" = 1 ]; then
        grep -Eq '__[a-z]+_chk(@|$| )' <<<"$symbols" || fail "$file: no fortified calls"
    fi
}

if [ "$kind" = elf ]; then
    fortified=$3
    check_elf "$build/lib/libquendo.so" "$fortified"
    check_elf "$build/bin/quendo-send" 0
    readelf -hW "$build/bin/quendo-send" | grep -q 'Type: *DYN' ||
        fail "quendo-send is not a position-independent program"
    checked=0
    for file in "$build"/bin/* "$build"/lib/*.so*; do
        [ -f "$file" ] && [ ! -L "$file" ] || continue
        readelf -hW "$file" >/dev/null 2>&1 || continue
        checked=$((checked + 1))
        path=$(readelf -dW "$file" | sed -n 's/.*(\(RUNPATH\|RPATH\)).*\[\(.*\)\]$/\2/p')
        [ -z "$path" ] && continue
        case ":$path:" in
            *::*) fail "$file: empty run-path entry in '$path'" ;;
        esac
    done
    echo "run paths of $checked files checked"
else
    objdump=$3
    for file in "$build/bin/quendo.dll" "$build/bin/log4c.dll" "$build/bin/quendo-send.exe"; do
        header=$("$objdump" -p "$file")
        grep -q 'DYNAMIC_BASE' <<<"$header" || fail "$file: no ASLR (DYNAMIC_BASE)"
        grep -q 'NX_COMPAT' <<<"$header" || fail "$file: no DEP (NX_COMPAT)"
        if grep -q 'file format pei-x86-64' <<<"$header"; then
            grep -q 'HIGH_ENTROPY_VA' <<<"$header" || fail "$file: no high-entropy ASLR"
        fi
    done
fi

[ "$failures" -eq 0 ] && echo "hardening flags in place"
[ "$failures" -eq 0 ]
