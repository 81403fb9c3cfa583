#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs a build tree into a temporary prefix and builds a small C program
# against it twice, through pkg-config and through the CMake package, then
# runs both: tests/install_check/run.sh BUILD_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: run.sh BUILD_DIR}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
mkdir "$work/empty"

fail() {
  echo "install check failed: $*" >&2
  exit 1
}

cmake --install "$build" --prefix "$prefix" >/dev/null

export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
libdir=$(pkg-config --variable=libdir quelvant-ebook)
[ "$(pkg-config --modversion quelvant-ebook)" = "$(sed -n 's/^project(quelvant_ebook VERSION \([^ ]*\).*/\1/p' "$here/../../CMakeLists.txt")" ] ||
  fail "pkg-config version differs from the project's"

# The library with its SONAME and version links, the header, the tool.
lib=$libdir/libquelvant_ebook.so
[ -L "$lib" ] && [ -L "$lib.0" ] || fail "missing the .so / .so.0 links"
real=$(readlink -f "$lib")
case "$real" in *.so.0.*) ;; *) fail "the library file has no full version: $real" ;; esac
objdump -p "$real" | grep -q 'SONAME *libquelvant_ebook\.so\.0$' || fail "SONAME is not libquelvant_ebook.so.0"
[ -f "$prefix/include/quelvant_ebook.h" ] || fail "header not installed"
"$prefix/bin/quelvant-ebook" --version | grep -q '^quelvant-ebook ' || fail "installed tool does not run"
# A shared-library consumer must not be asked for libzip or zlib.
if grep -Eiq 'zip|zlib' "$PKG_CONFIG_PATH/quelvant-ebook.pc" "$prefix"/lib/cmake/QuelvantEbook/*.cmake; then
  fail "the installed package refers to the library's private dependencies"
fi

# pkg-config
# shellcheck disable=SC2046
cc -Wall -Wextra -Wpedantic -Werror -o "$work/check-pc" "$here/check.c" \
  $(pkg-config --cflags --libs quelvant-ebook) -Wl,-rpath,"$libdir"
"$work/check-pc" "$work/empty"

# CMake package
cmake -S "$here" -B "$work/cmake-build" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build "$work/cmake-build" >/dev/null
"$work/cmake-build/install_check" "$work/empty"

# The Python binding against the installed library.
QUELVANT_EBOOK_LIBRARY=$libdir/libquelvant_ebook.so.0 PYTHONPATH=$here/../../python \
  /usr/bin/python3 -c "import quelvant_ebook as q; assert q.scan_dir('$work/empty') == []"

echo "install check: 2 passed, 0 failed"
