#!/usr/bin/env bash
# The Debian packages of a `package` build (cpack -G DEB): their names,
# contents and dependencies, and a host built against them.
#   deb_test.sh PACKAGE_FOLDER system   installs them with dpkg -i (root; CI's
#                                       throw-away machine) and removes them
#                                       (purges) them again on every way out
#   deb_test.sh PACKAGE_FOLDER extract  unpacks them with dpkg -x into a
#                                       scratch root instead
# The host is tests/export/install_host, built through pkg-config and through
# find_package(quendo); it sends to a closed port and must get -1.
set -euo pipefail

folder=$(cd "$1" && pwd) mode=$2
here=$(cd "$(dirname "$0")" && pwd)
host_source=$here/../export/install_host
work=$(mktemp -d)
installed=0
cleanup() {
    [ "$installed" = 1 ] && dpkg -P quendo-tools libquendo-dev libquendo1 >/dev/null
    rm -rf "$work"
}
# Every path the packages hold, to check that a purge leaves none behind.
package_paths() {
    for package in "$runtime" "$development" "$tools"; do
        dpkg-deb -c "$package" | awk '{print substr($6, 2)}'
    done | grep -v '/$' | sort -u
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }
export LOG4C_FILE=$work/quendo.log

multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
architecture=$(dpkg --print-architecture)
runtime=$folder/libquendo1_1.0.0_${architecture}.deb
development=$folder/libquendo-dev_1.0.0_${architecture}.deb
tools=$folder/quendo-tools_1.0.0_${architecture}.deb
for package in "$runtime" "$development" "$tools"; do
    [ -f "$package" ] || fail "no package $package"
done

echo "--- contents and dependencies"
contents() { dpkg-deb -c "$1" | awk '{print $6}'; }
contents "$runtime" | grep -qx "./usr/lib/$multiarch/libquendo.so.1.0.0" || fail "libquendo1 lacks the library"
contents "$development" | grep -qx "./usr/include/quendo.h" || fail "libquendo-dev lacks quendo.h"
contents "$development" | grep -qx "./usr/lib/$multiarch/pkgconfig/quendo.pc" || fail "libquendo-dev lacks quendo.pc"
contents "$tools" | grep -qx "./usr/bin/quendo-send" || fail "quendo-tools lacks quendo-send"
contents "$tools" | grep -qx "./usr/share/man/man1/quendo-send.1.gz" || fail "quendo-tools lacks the manual page"
for package in "$runtime" "$development" "$tools"; do
    name=$(dpkg-deb -f "$package" Package)
    for file in copyright changelog.gz; do
        contents "$package" | grep -qx "./usr/share/doc/$name/$file" || fail "$name lacks $file"
    done
done
dpkg-deb --ctrl-tarfile "$runtime" | tar -xO ./triggers | grep -qx 'activate-noawait ldconfig' ||
    fail "libquendo1 lacks the ldconfig trigger"
for package in "$runtime" "$tools"; do
    dpkg-deb -x "$package" "$work/stripped"
done
file "$work/stripped/usr/lib/$multiarch/libquendo.so.1.0.0" "$work/stripped/usr/bin/quendo-send" |
    grep -q 'not stripped' && fail "a packaged binary is not stripped"
for debug in "$folder"/libquendo1-dbgsym_1.0.0_"$architecture".ddeb \
             "$folder"/quendo-tools-dbgsym_1.0.0_"$architecture".ddeb; do
    [ -f "$debug" ] || fail "no debugging symbols package $debug"
done
for package in "$runtime" "$development" "$tools"; do
    ! contents "$package" | grep -q log4c || fail "$(basename "$package") holds log4c files"
done
dpkg-deb -f "$runtime" Depends | grep -q 'liblog4c3' || fail "libquendo1 does not depend on liblog4c3"
dpkg-deb -f "$development" Depends | grep -q 'libquendo1 (= 1.0.0)' || fail "libquendo-dev does not depend on libquendo1"
dpkg-deb -f "$tools" Depends | grep -q 'libquendo1 (= 1.0.0)' || fail "quendo-tools does not depend on libquendo1"

if [ "$mode" = system ]; then
    echo "--- dpkg -i"
    installed=1
    dpkg -i "$runtime" "$development" "$tools" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -i"; }
    root=
    pkg_config=(pkg-config)
    locate=()
    run=()
else
    echo "--- dpkg -x"
    root=$work/root
    for package in "$runtime" "$development" "$tools"; do dpkg -x "$package" "$root"; done
    pkg_config=(env PKG_CONFIG_LIBDIR="$root/usr/lib/$multiarch/pkgconfig" pkg-config)
    locate=(-DCMAKE_PREFIX_PATH="$root/usr")
    run=(env LD_LIBRARY_PATH="$root/usr/lib/$multiarch")
fi

closed_port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')

echo "--- a host through pkg-config"
# shellcheck disable=SC2046
cc -o "$work/pc-host" "$host_source/host.c" $("${pkg_config[@]}" --cflags --libs quendo) ||
    fail "the pkg-config host did not build"
"${run[@]}" "$work/pc-host" "$closed_port" || fail "the pkg-config host failed"

echo "--- a host through find_package(quendo)"
cmake -S "$host_source" -B "$work/cmake-host" "${locate[@]}" >"$work/cmake.log" 2>&1 &&
    cmake --build "$work/cmake-host" >>"$work/cmake.log" 2>&1 || { cat "$work/cmake.log"; fail "the CMake host did not build"; }
"${run[@]}" "$work/cmake-host/host" "$closed_port" || fail "the CMake host failed"

echo "--- quendo-send"
send=$root/usr/bin/quendo-send
"$send" --version | grep -qx 'quendo-send 1.0.0' || fail "quendo-send --version"
status=0
"$send" --server 127.0.0.1 --port "$closed_port" --from a@quendo.test --to b@quendo.test \
    >/dev/null 2>&1 || status=$?
# 3: the library was loaded and could not connect (1 would be a library not found).
[ $status -eq 3 ] || fail "quendo-send did not load the packaged library (exit $status)"
if [ "$mode" = system ]; then
    man -w quendo-send >/dev/null || fail "man does not find quendo-send"
    echo "--- dpkg --purge"
    dpkg -P quendo-tools libquendo-dev libquendo1 >"$work/dpkg.log" 2>&1 ||
        { cat "$work/dpkg.log"; fail "dpkg --purge"; }
    installed=0
    left=$(package_paths | while read -r path; do [ -e "$path" ] && echo "$path"; done || true)
    [ -z "$left" ] || fail "the purge left $left"
    ! ldconfig -p | grep -q libquendo || fail "ldconfig still lists libquendo after the purge"
fi
echo "packages work ($mode)"
