#!/usr/bin/env bash
# Checks what the built mail library exports and, for the Windows DLL, what it
# imports: exactly the host functions (with their fixed ordinals on Windows:
# 1 to 7, and the message interface's 8 to 17), and nothing but the logging
# library and Windows' own DLLs.
#   check_exports.sh elf LIBRARY NM
#   check_exports.sh pe  DLL IMPORT_LIBRARY OBJDUMP NM
set -euo pipefail

fail() { echo "FAIL: $*"; exit 1; }
expected="QUENDO_DLLGetLastError QUENDO_DLLGetLastResult QUENDO_DLLInit"
expected+=" QUENDO_DLLMessageAddHeader QUENDO_DLLMessageAttachData QUENDO_DLLMessageAttachFile"
expected+=" QUENDO_DLLMessageFree QUENDO_DLLMessageNew QUENDO_DLLMessageQueue QUENDO_DLLMessageResult"
expected+=" QUENDO_DLLMessageSave QUENDO_DLLMessageSend QUENDO_DLLMessageSet"
expected+=" QUENDO_DLLMessageSetProgress QUENDO_DLLOutboxFlush QUENDO_DLLOutboxList"
expected+=" QUENDO_DLLOutboxStatus"
expected+=" QUENDO_DLLSendEmail QUENDO_DLLSendEmailEx QUENDO_DLLSetOption QUENDO_DLLUnInit"

case "$1" in
elf)
    library=$2 nm=$3
    exported=$("$nm" -D --defined-only "$library" | awk '{print $3}' | sort | xargs)
    [ "$exported" = "$expected" ] || fail "libquendo.so exports: $exported"
    ;;
pe)
    dll=$2 implib=$3 objdump=$4 nm=$5
    dump=$("$objdump" -p "$dll")
    # "[index] name" in the name table, where ordinal = index + base (1).
    names=$(sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$dump" | grep -E '^\s+\[' |
            sed -E 's/^\s+\[ *([0-9]+)\] (.*)$/\1 \2/' | sort -n | xargs)
    by_ordinal="0 QUENDO_DLLInit 1 QUENDO_DLLUnInit 2 QUENDO_DLLSendEmail 3 QUENDO_DLLSetOption"
    by_ordinal+=" 4 QUENDO_DLLSendEmailEx 5 QUENDO_DLLGetLastError 6 QUENDO_DLLGetLastResult"
    by_ordinal+=" 7 QUENDO_DLLMessageNew 8 QUENDO_DLLMessageFree 9 QUENDO_DLLMessageSet"
    by_ordinal+=" 10 QUENDO_DLLMessageAddHeader 11 QUENDO_DLLMessageAttachFile"
    by_ordinal+=" 12 QUENDO_DLLMessageAttachData 13 QUENDO_DLLMessageSetProgress"
    by_ordinal+=" 14 QUENDO_DLLMessageSend 15 QUENDO_DLLMessageSave 16 QUENDO_DLLMessageResult"
    by_ordinal+=" 17 QUENDO_DLLMessageQueue 18 QUENDO_DLLOutboxStatus 19 QUENDO_DLLOutboxFlush 20 QUENDO_DLLOutboxList"
    [ "$names" = "$by_ordinal" ] ||
        fail "quendo.dll names by ordinal index: $names"
    grep -q 'Ordinal Base.*1' <<<"$dump" || fail "ordinal base is not 1"
    count=$(grep -E 'Export Address Table\s+[0-9a-f]+' <<<"$dump" | awk '{print $4}' | head -n 1)
    [ "$((16#$count))" -eq 21 ] || fail "export address table has $count entries"
    imports=$(grep 'DLL Name:' <<<"$dump" | awk '{print tolower($3)}' | sort | xargs)
    for import in $imports; do
        case "$import" in
        # log4c.dll is loaded from our own folder by full path, never imported.
        kernel32.dll | msvcrt.dll | ws2_32.dll | rpcrt4.dll | advapi32.dll | user32.dll) ;;
        # SChannel and the certificate chain engine, part of every Windows.
        secur32.dll | crypt32.dll) ;;
        # IdnToAscii for internationalised domains, part of every Windows since Vista.
        normaliz.dll) ;;
        # HTTPS to the OAuth 2.0 token endpoint, part of every Windows.
        winhttp.dll) ;;
        *) fail "quendo.dll imports $import" ;;
        esac
    done
    # A 32-bit __stdcall caller links against the decorated names; 64-bit
    # code has one calling convention and no decoration.
    symbols=$("$nm" "$implib" | awk '$2 == "T" {print $3}' | sort | xargs)
    case "$("$objdump" -f "$dll")" in
    *pei-i386*)
        linked="_QUENDO_DLLGetLastError@8 _QUENDO_DLLGetLastResult@12 _QUENDO_DLLInit@32"
        linked+=" _QUENDO_DLLMessageAddHeader@12 _QUENDO_DLLMessageAttachData@24"
        linked+=" _QUENDO_DLLMessageAttachFile@20 _QUENDO_DLLMessageFree@4 _QUENDO_DLLMessageNew@0"
        linked+=" _QUENDO_DLLMessageQueue@4"
        linked+=" _QUENDO_DLLMessageResult@16 _QUENDO_DLLMessageSave@8 _QUENDO_DLLMessageSend@4"
        linked+=" _QUENDO_DLLMessageSet@12 _QUENDO_DLLMessageSetProgress@12"
        linked+=" _QUENDO_DLLOutboxFlush@4 _QUENDO_DLLOutboxList@8 _QUENDO_DLLOutboxStatus@12"
        linked+=" _QUENDO_DLLSendEmail@20 _QUENDO_DLLSendEmailEx@28 _QUENDO_DLLSetOption@8"
        linked+=" _QUENDO_DLLUnInit@0"
        ;;
    *pei-x86-64*) linked=$expected ;;
    *) fail "quendo.dll is neither a 32-bit nor a 64-bit x86 DLL" ;;
    esac
    [ "$symbols" = "$linked" ] ||
        fail "import library symbols: $symbols"
    ;;
*)
    fail "usage: $0 elf|pe ..."
    ;;
esac
echo "exports as expected"
