#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the .debs that scripts/build-deb made into a throwaway root and
# runs what they hold from there: the tool, its man page, a C program built
# with pkg-config and one with the CMake package, and the Python binding with
# no variable set: tests/install_check/deb_check.sh DEB_DIR
#
# The root is a copy-on-write overlay of this system in a private mount
# namespace, where dpkg -i installs the packages (needs root and overlayfs);
# where that cannot be had, the packages are unpacked with dpkg -x instead and
# the loader, Python, man and pkg-config are pointed at the unpacked tree
# (DEB_CHECK_UNPACK=1 asks for that way).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
version=$(sed -n 's/^project(quelvant_ebook VERSION \([0-9.]*\).*/\1/p' "$here/../../CMakeLists.txt")

fail() {
  echo "deb check failed: $*" >&2
  exit 1
}

# The checks, run with / (or the unpacked tree) holding the packages.
checks() {
  local root=$1 work
  work=$(mktemp -d)
  mkdir "$work/empty" "$work/books"
  printf '%s' '<?xml version="1.0" encoding="utf-8"?><FictionBook><description><title-info>' \
    '<author><first-name>Ann</first-name><last-name>Lee</last-name></author>' \
    '<book-title>The Deep</book-title><lang>en</lang></title-info></description></FictionBook>' \
    >"$work/books/deep.fb2"

  [ "$(quelvant-ebook --version)" = "quelvant-ebook $version" ] || fail "the tool does not run"
  quelvant-ebook info --json "$work/books/deep.fb2" | grep '"title":"The Deep"' >/dev/null ||
    fail "the tool does not read a book"
  # The libraries loaded on first use, which the packages depend on by name:
  # libarchive for a tar comic, SQLite and libcrypto for a catalogue.
  mkdir "$work/comic"
  printf '<ComicInfo><Title>Tar Tide</Title></ComicInfo>' >"$work/comic/ComicInfo.xml"
  printf '\211PNG\r\n\032\n' >"$work/comic/page1.png"
  tar -cf "$work/books/tide.cbt" -C "$work/comic" page1.png ComicInfo.xml
  quelvant-ebook info --json "$work/books/tide.cbt" | grep '"title":"Tar Tide"' >/dev/null ||
    fail "the tool does not read a tar comic"
  # The PDF module, which libquelvant-ebook0 holds and which brings qpdf
  # along, for a PDF that only qpdf reads.
  /usr/bin/python3 "$here/make_pdfs.py" "$work/pdf"
  quelvant-ebook info --json "$work/pdf/damaged.pdf" | grep '"title":"Through qpdf"' >/dev/null ||
    fail "the tool does not read a PDF through the PDF module"
  quelvant-ebook index --db "$work/books.db" "$work/books" >/dev/null ||
    fail "the tool does not make a catalogue"
  [ "$(quelvant-ebook query --db "$work/books.db" --csv | wc -l)" = 3 ] ||
    fail "the catalogue does not list both books"
  if readelf -d "$root/usr/bin/quelvant-ebook" | grep 'R\(UN\)\?PATH' >/dev/null; then
    fail "the packaged tool has a RUNPATH"
  fi
  man -w quelvant-ebook | grep "^$root/usr/share/man/man1/quelvant-ebook.1" >/dev/null ||
    fail "man does not find quelvant-ebook(1)"
  MANWIDTH=80 man 3 ebook_version 2>/dev/null | grep 'ebook_version()' >/dev/null ||
    fail "man 3 ebook_version shows no page"

  # shellcheck disable=SC2046
  cc -Wall -Wextra -Wpedantic -Werror -o "$work/check-pc" "$here/check.c" \
    $(pkg-config --cflags --libs quelvant-ebook)
  "$work/check-pc" "$work/empty" >/dev/null || fail "the pkg-config program fails"
  cmake -S "$here" -B "$work/cmake" -DCMAKE_PREFIX_PATH="$root/usr" >/dev/null
  cmake --build "$work/cmake" >/dev/null
  "$work/cmake/install_check" "$work/empty" >/dev/null || fail "the CMake package program fails"

  (cd "$work" && env -u QUELVANT_EBOOK_LIBRARY /usr/bin/python3 -c "
import quelvant_ebook as q
assert q.__version__ == q.library_version() == '$version', (q.__version__, q.library_version())
assert q.__file__.startswith('$root/usr/lib/python3/dist-packages/'), q.__file__
assert q.info('books/deep.fb2')['author'] == 'Ann Lee'
assert q.scan_dir('empty') == []
") || fail "the Python binding does not work"
  rm -rf "$work"
  echo "deb check: 1 passed, 0 failed ($2)"
}

debs=$(cd "${1:?usage: deb_check.sh DEB_DIR}" && pwd)
packages=()
for p in libquelvant-ebook0 libquelvant-ebook-dev quelvant-ebook python3-quelvant-ebook; do
  deb=$(ls "$debs/${p}_${version}_"*.deb 2>/dev/null | head -n 1)
  [ -n "$deb" ] || fail "no $p ${version} in $debs"
  packages+=("$deb")
done

if [ "${DEB_CHECK_INSIDE:-}" = 1 ]; then
  dpkg -i "${packages[@]}" >/dev/null
  checks "" "installed with dpkg -i in an overlay root"
  exit 0
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
overlay() {
  mkdir -p "$scratch"/{upper,work,root}
  mount -t overlay overlay -o "lowerdir=/,upperdir=$scratch/upper,workdir=$scratch/work" \
    "$scratch/root" 2>/dev/null || return 3
  for d in dev proc sys; do mount --rbind "/$d" "$scratch/root/$d"; done
  mount -t tmpfs tmpfs "$scratch/root/tmp"
  mkdir -p "$scratch/root/check"
  mount --bind "$here/../.." "$scratch/root/check"
  mkdir -p "$scratch/root/check-debs"
  mount --bind "$debs" "$scratch/root/check-debs"
  DEB_CHECK_INSIDE=1 chroot "$scratch/root" /check/tests/install_check/deb_check.sh /check-debs
}
export -f overlay fail
export scratch here debs
# DEB_CHECK_UNPACK=1 takes the dpkg -x way even where an overlay could be had.
if [ "${DEB_CHECK_UNPACK:-}" != 1 ] && unshare --mount true 2>/dev/null; then
  rc=0
  unshare --mount --propagation private bash -ec 'overlay' || rc=$?
  [ "$rc" -eq 3 ] || exit "$rc" # 3: no overlay root to be had
fi

echo "deb check: no overlay root here; unpacking with dpkg -x" >&2
root=$scratch/unpacked
for deb in "${packages[@]}"; do dpkg -x "$deb" "$root"; done
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
export PATH=$root/usr/bin:$PATH LD_LIBRARY_PATH=$root/usr/lib/$multiarch
export PYTHONPATH=$root/usr/lib/python3/dist-packages MANPATH=$root/usr/share/man
export PKG_CONFIG_PATH=$root/usr/lib/$multiarch/pkgconfig
checks "$root" "unpacked with dpkg -x"
