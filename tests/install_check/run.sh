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
grep -qx 'License: MIT' "$PKG_CONFIG_PATH/quelvant-ebook.pc" || fail "the .pc file names no licence"

# The library with its SONAME and version links, the header, the tool.
lib=$libdir/libquelvant_ebook.so
[ -L "$lib" ] && [ -L "$lib.0" ] || fail "missing the .so / .so.0 links"
real=$(readlink -f "$lib")
case "$real" in *.so.0.*) ;; *) fail "the library file has no full version: $real" ;; esac
objdump -p "$real" | grep 'SONAME *libquelvant_ebook\.so\.0$' >/dev/null || fail "SONAME is not libquelvant_ebook.so.0"
version=$(sed -n 's/^project(quelvant_ebook VERSION \([^ ]*\).*/\1/p' "$here/../../CMakeLists.txt")
case "$real" in *.so."$version") ;; *) fail "the library file is not named for version $version: $real" ;; esac
for h in quelvant_ebook.h quelvant_ebook_version.h; do
  [ -f "$prefix/include/$h" ] || fail "$h not installed"
done
grep -q "^#define EBOOK_VERSION_STRING \"$version\"\$" "$prefix/include/quelvant_ebook_version.h" ||
  fail "the version header does not declare $version"
[ "$("$prefix/bin/quelvant-ebook" --version)" = "quelvant-ebook $version" ] ||
  fail "installed tool does not run or gives another version"

# qpdf's half of the PDF reader is a module beside the library, loaded when
# the library's own reader leaves a document to it: the library does not
# link qpdf, reads a sound PDF without the module, and says so clearly when
# the module it needs is missing.
module=$libdir/quelvant_ebook/libquelvant_ebook_pdf.so
[ -f "$module" ] || fail "the PDF module is not installed at $module"
readelf -d "$real" | grep -q 'NEEDED.*libqpdf' && fail "the library links libqpdf"
/usr/bin/python3 "$here/make_pdfs.py" "$work/pdf"
pdf_title() { "$prefix/bin/quelvant-ebook" info --json "$1" 2>&1 | grep -o '"title":"[^"]*"'; }
[ "$(pdf_title "$work/pdf/damaged.pdf")" = '"title":"Through qpdf"' ] ||
  fail "the installed tool does not read a PDF through the module"
mv "$module" "$module.away"
[ "$(pdf_title "$work/pdf/sound.pdf")" = '"title":"Own Reader"' ] ||
  fail "a sound PDF needs the PDF module"
missing=$("$prefix/bin/quelvant-ebook" info --json "$work/pdf/damaged.pdf" 2>&1 || true)
case "$missing" in
*"cannot read this PDF: the PDF module cannot be loaded: "*/quelvant_ebook/libquelvant_ebook_pdf.so:*) ;;
*) fail "a missing PDF module is not reported clearly: $missing" ;;
esac
mv "$module.away" "$module"

# The desktop thumbnailer entry runs the installed tool.
entry=$prefix/share/thumbnailers/quelvant-ebook.thumbnailer
[ -f "$entry" ] || fail "the thumbnailer entry is not installed"
grep -qx 'Exec=quelvant-ebook thumbnail -s %s %i %o' "$entry" || fail "the thumbnailer entry runs something else"

# The man pages, found by man through the prefix.
for page in man1/quelvant-ebook.1 man3/quelvant_ebook.3; do
  [ -f "$prefix/share/man/$page" ] || fail "man page $page not installed"
done
if command -v man >/dev/null; then
  [ "$(MANPATH=$prefix/share/man man -w quelvant-ebook)" = "$prefix/share/man/man1/quelvant-ebook.1" ] ||
    fail "man does not find quelvant-ebook(1) in the prefix"
  MANPATH=$prefix/share/man man -w 3 ebook_info >/dev/null || fail "man does not find ebook_info(3)"
fi

# The tool linked to the shared library finds it through a relative RUNPATH
# outside the system prefixes, and has none under them; the tool that
# carries the library's code has none anywhere. Installed under each prefix,
# it reads a PDF through the module installed beside the library.
runpath() { readelf -d "$1" | sed -n 's/.*(RUNPATH) *Library runpath: \[\(.*\)\]/\1/p'; }
expected_runpath=
if readelf -d "$prefix/bin/quelvant-ebook" | grep -q 'NEEDED.*\[libquelvant_ebook\.so\.0\]'; then
  expected_runpath='$ORIGIN/../lib'
fi
[ "$(runpath "$prefix/bin/quelvant-ebook")" = "$expected_runpath" ] ||
  fail "the tool's RUNPATH is not '$expected_runpath': $(runpath "$prefix/bin/quelvant-ebook")"
for system_prefix in /usr /usr/local; do
  root=$work/root$system_prefix
  DESTDIR=$work/root cmake --install "$build" --prefix "$system_prefix" >/dev/null
  [ -z "$(runpath "$root/bin/quelvant-ebook")" ] ||
    fail "the tool installed under $system_prefix has a RUNPATH"
  readelf -d "$root/bin/quelvant-ebook" | grep RPATH >/dev/null &&
    fail "the tool installed under $system_prefix has an RPATH"
  title=$(LD_LIBRARY_PATH=$root/lib "$root/bin/quelvant-ebook" info --json "$work/pdf/damaged.pdf" 2>&1 |
    grep -o '"title":"[^"]*"' || true)
  [ "$title" = '"title":"Through qpdf"' ] ||
    fail "the tool installed under $system_prefix does not read a PDF through the module"
done

# The symbol version node.
objdump -T "$real" | grep 'QUELVANT_EBOOK_0 *ebook_info$' >/dev/null || fail "ebook_info is not in the node QUELVANT_EBOOK_0"
# The Debian symbols file lists exactly what the library exports: a symbol
# added or removed must be written there (a new one with the version that
# brings it).
exported=$(nm -D --defined-only "$real" | awk '{print $3}' | sed 's/@@/@/' | grep -v '^QUELVANT_EBOOK_0$' | sort)
listed=$(sed -n 's/^ \([^ ]*@QUELVANT_EBOOK_0\) .*/\1/p' "$here/../../debian/libquelvant-ebook0.symbols" |
  grep -v '^QUELVANT_EBOOK_0@' | sort)
[ "$exported" = "$listed" ] || fail "debian/libquelvant-ebook0.symbols differs from the exports:
$(diff <(echo "$listed") <(echo "$exported") || true)"

# The CMake package accepts the same minor version only (0.x).
accepts() {
  cmake -DPACKAGE_FIND_VERSION="$1" -DVERSION_FILE="$prefix/lib/cmake/QuelvantEbook/QuelvantEbookConfigVersion.cmake" \
    -P "$here/version_accepts.cmake" 2>&1
}
IFS=. read -r major minor patch <<EOF_VERSION
$version
EOF_VERSION
[ "$(accepts "$major.$minor")" = yes ] || fail "the CMake package refuses $major.$minor"
[ "$(accepts "$major.$minor.$patch")" = yes ] || fail "the CMake package refuses $version"
[ "$(accepts "$major.$((minor + 1))")" = no ] || fail "the CMake package accepts $major.$((minor + 1))"
# A shared-library consumer must not be asked for libzip, zlib or libvips.
if grep -Eiq 'zip|zlib|vips|glib' "$PKG_CONFIG_PATH/quelvant-ebook.pc" "$prefix"/lib/cmake/QuelvantEbook/*.cmake; then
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
