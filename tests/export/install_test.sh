#!/usr/bin/env bash
# Installs a built tree into a scratch prefix and builds a tiny C host against
# it twice, once through the CMake package (find_package(quendo)) and once
# through pkg-config, then runs both hosts (under Wine for Windows).
#   install_test.sh native BUILD_DIR C_COMPILER
#   install_test.sh mingw  BUILD_DIR C_COMPILER TOOLCHAIN_FILE
set -euo pipefail

kind=$1 build=$2 cc=$3 toolchain=${4:-}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
export LOG4C_FILE=$work/quendo.log

fail() { echo "FAIL: $*"; exit 1; }

cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 || { cat "$work/install.log"; fail "cmake --install"; }

if [ "$kind" = mingw ]; then
    expected=(include/quendo.h bin/quendo.dll bin/log4c.dll lib/libquendo.dll.a lib/quendo.def
              lib/cmake/quendo/quendoConfig.cmake lib/pkgconfig/quendo.pc bin/quendo-send.exe)
else
    expected=(include/quendo.h lib/libquendo.so lib/libquendo.so.1 lib/libquendo.so.1.0.0
              lib/cmake/quendo/quendoConfig.cmake lib/pkgconfig/quendo.pc bin/quendo-send)
fi
for file in "${expected[@]}"; do
    [ -e "$prefix/$file" ] || fail "the installed tree lacks $file"
done
if [ "$kind" = native ]; then
    # The system's log4c owns every name of its own; hosts record the major
    # version.
    clash=$(cd "$prefix" && find . -name '*log4c*')
    [ -z "$clash" ] || fail "the installed tree holds log4c files: $clash"
    [ -L "$prefix/lib/libquendo.so" ] && [ -L "$prefix/lib/libquendo.so.1" ] ||
        fail "libquendo.so and libquendo.so.1 are not links"
    readelf -d "$prefix/lib/libquendo.so.1.0.0" | grep -q 'Library soname: \[libquendo.so.1\]' ||
        fail "libquendo.so.1.0.0 lacks the SONAME libquendo.so.1"
fi

closed_port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')

run() {
    if [ "$kind" = mingw ]; then
        # The DLLs are found beside the program.
        cp "$1" "$prefix/bin/"
        (cd "$prefix/bin" && WINEDEBUG=-all wine "./$(basename "$1")" "${@:2}")
    else
        "$@"
    fi
}

echo "--- find_package(quendo)"
# A cross-build searches only below its system root, so it is pointed at the
# package itself.
locate=(-DCMAKE_PREFIX_PATH="$prefix")
[ -n "$toolchain" ] && locate=(--toolchain "$toolchain" -Dquendo_DIR="$prefix/lib/cmake/quendo")
cmake -S "$here/install_host" -B "$work/cmake-host" "${locate[@]}" \
    -DCMAKE_C_COMPILER="$cc" >"$work/host.log" 2>&1 &&
    cmake --build "$work/cmake-host" >>"$work/host.log" 2>&1 || { cat "$work/host.log"; fail "the CMake host did not build"; }
host=$work/cmake-host/host
[ "$kind" = mingw ] && host=$host.exe
run "$host" "$closed_port" || fail "the CMake host failed"

echo "--- pkg-config quendo"
flags=$(PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig" pkg-config --cflags --libs quendo) ||
    fail "pkg-config does not know quendo"
if [ "$kind" = native ]; then
    # With a run path the host finds the library by itself; without one (the
    # library outside the system's folders) it needs LD_LIBRARY_PATH, and
    # fails to start with neither.
    # shellcheck disable=SC2086
    "$cc" -o "$work/pc-host-rpath" "$here/install_host/host.c" $flags -Wl,-rpath,"$prefix/lib" ||
        fail "the pkg-config host with a run path did not build"
    run "$work/pc-host-rpath" "$closed_port" || fail "the pkg-config host with a run path failed"
    # shellcheck disable=SC2086
    "$cc" -o "$work/pc-host" "$here/install_host/host.c" $flags ||
        fail "the pkg-config host did not build"
    LD_LIBRARY_PATH="$prefix/lib" run "$work/pc-host" "$closed_port" ||
        fail "the pkg-config host without a run path failed under LD_LIBRARY_PATH"
    if env -u LD_LIBRARY_PATH "$work/pc-host" "$closed_port" >/dev/null 2>&1; then
        fail "the host without a run path started without LD_LIBRARY_PATH"
    fi
else
    # shellcheck disable=SC2086
    "$cc" -o "$work/pc-host" "$here/install_host/host.c" $flags ||
        fail "the pkg-config host did not build"
    run "$work/pc-host.exe" "$closed_port" || fail "the pkg-config host failed"
fi

echo "--- the installed quendo-send"
if [ "$kind" = mingw ]; then
    (cd "$prefix/bin" && WINEDEBUG=-all wine ./quendo-send.exe --help) >/dev/null || fail "quendo-send --help"
else
    "$prefix/bin/quendo-send" --help >/dev/null || fail "quendo-send --help"
    # Moved elsewhere, the tree's quendo-send still finds its library.
    mv "$prefix" "$work/moved"
    status=0
    "$work/moved/bin/quendo-send" --server 127.0.0.1 --port "$closed_port" --from a@quendo.test \
        --to b@quendo.test >/dev/null 2>&1 || status=$?
    # 3: the library was loaded and could not connect (1 would be a library not found).
    [ $status -eq 3 ] || fail "the moved quendo-send did not load its library (exit $status)"
    mv "$work/moved" "$prefix"
fi
echo "installed tree works"
