#!/usr/bin/env bash
# Compiles quendo.h, through header_host.c, as the hosts' compilers see it:
# C89 and C++98 with no standard header at all (-nostdinc: old compilers
# have no <stdint.h>), C99 and C++20 with <stdint.h>, for Linux, for MinGW and
# in Visual C++ mode (old, _MSC_VER 1200, and recent), 32- and 64-bit.
#   check_header.sh INCLUDE_DIR
set -uo pipefail

include=$1
here=$(dirname "$0")
strict=(-pedantic -Wall -Wextra -Werror -fsyntax-only "-I$include")
failures=0

# name | compiler and its flags (the source comes last)
cases=(
  "linux C89|gcc -std=c89 -nostdinc -x c"
  "linux C++98|g++ -std=c++98 -nostdinc -x c++"
  "linux C99 with stdint|gcc -std=c99 -DQUENDO_CHECK_STDINT -x c"
  "linux C++20 with stdint|g++ -std=c++20 -DQUENDO_CHECK_STDINT -x c++"
  "linux C++20 told not to use stdint|g++ -std=c++20 -DQUENDO_NO_STDINT_H -nostdinc -x c++"
  "mingw 32-bit C89|i686-w64-mingw32-gcc -std=c89 -nostdinc -x c"
  "mingw 64-bit C++98|x86_64-w64-mingw32-g++ -std=c++98 -nostdinc -x c++"
  "mingw 32-bit C99 with stdint|i686-w64-mingw32-gcc -std=c99 -DQUENDO_CHECK_STDINT -x c"
  # Visual C++ names no language version: C89, and C++ at __cplusplus 199711L.
  "Visual C++ 6 32-bit C|clang-14 --target=i686-pc-windows-msvc -fms-compatibility-version=12 -std=c89 -nostdinc -x c"
  "Visual C++ 6 32-bit C++|clang-14 --target=i686-pc-windows-msvc -fms-compatibility-version=12 -std=c++98 -nostdinc -x c++"
  "Visual C++ 2010 32-bit C++ with stdint|clang-14 --target=i686-pc-windows-msvc -fms-compatibility-version=16 -std=c++98 -DQUENDO_CHECK_STDINT -x c++"
  "Visual C++ 2022 64-bit C++ with stdint|clang-14 --target=x86_64-pc-windows-msvc -fms-compatibility-version=19.30 -DQUENDO_CHECK_STDINT -x c++"
)

for entry in "${cases[@]}"; do
    name=${entry%%|*}
    read -r -a command <<<"${entry#*|}"
    if output=$("${command[@]}" "${strict[@]}" "$here/header_host.c" 2>&1); then
        echo "ok: $name"
    else
        echo "FAIL: $name"
        echo "$output" | head -n 20
        failures=$((failures + 1))
    fi
done

[ "$failures" -eq 0 ] && echo "quendo.h compiles in ${#cases[@]} language modes"
[ "$failures" -eq 0 ]
