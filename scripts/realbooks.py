#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Real books for the benchmark and the real-file check, made from Debian's archive.

    scripts/realbooks.py [--cache DIR] [-j N]

Downloads the Debian documentation packages that ship EPUB books (with
`apt-get download`, into DIR/debs), unpacks them (`dpkg-deb -x`) and copies
their EPUB files into DIR/books, one flat directory, as PACKAGE_NAME.epub. Debian ships no MOBI, AZW3 or FB2 book, so those are
made from the EPUB files by calibre's `ebook-convert` (the calibre package),
named BOOK.calibre.mobi, .azw3 and .fb2: the benchmark says so in its rows.
What is already in DIR is kept, so a second run downloads and converts
nothing. DIR defaults to bench/real (ignored by git). Prints DIR/books.

Nothing here runs at build or test time: only `scripts/bench --real` and
`scripts/check-real-files --real` ask for it.
"""
import argparse
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# The packages of Debian 12 that ship EPUB books. calibre's own quick-start
# guide (in the calibre package) is an EPUB as calibre writes them.
PACKAGES = ("live-manual-epub", "developers-reference", "ubuntu-packaging-guide-epub", "calibre")
BOOK_EXTS = (".epub",)
CONVERTED = ("mobi", "azw3", "fb2")
DEFAULT_CACHE = os.path.join(ROOT, "bench", "real")


def files_under(paths):
    """The regular files under the paths (directories walked recursively),
    sorted, symbolic links left out."""
    found = []
    for p in paths:
        if os.path.isdir(p):
            for d, _, names in os.walk(p):
                found += [os.path.join(d, n) for n in names]
        elif os.path.isfile(p):
            found.append(p)
    return sorted(f for f in found if os.path.isfile(f) and not os.path.islink(f))


def unique_files(files):
    """The files whose content differs from every file before them."""
    seen, out = set(), []
    for f in files:
        with open(f, "rb") as fh:
            h = hashlib.sha256(fh.read()).digest()
        if h not in seen:
            seen.add(h)
            out.append(f)
    return out


def download(debs):
    """The .deb of each package in debs, fetched when missing."""
    os.makedirs(debs, exist_ok=True)
    have = os.listdir(debs)
    wanted = [p for p in PACKAGES if not any(n.startswith(p + "_") for n in have)]
    if wanted:
        print("realbooks: apt-get download " + " ".join(wanted), file=sys.stderr)
        subprocess.run(["apt-get", "download", *wanted], cwd=debs, check=True,
                       stdout=subprocess.DEVNULL)
    return sorted(os.path.join(debs, n) for n in os.listdir(debs) if n.endswith(".deb"))


def extract_books(deb, books):
    """Copies the EPUB files of one package into books; their names."""
    package = os.path.basename(deb).split("_")[0]
    names = []
    with tempfile.TemporaryDirectory(prefix="realbooks-") as tree:
        subprocess.run(["dpkg-deb", "-x", deb, tree], check=True)
        found = unique_files(x for x in files_under([tree]) if x.lower().endswith(BOOK_EXTS))
        bases = [os.path.basename(f) for f in found]
        for f, base in zip(found, bases):
            if bases.count(base) > 1:  # the same name in two folders: the whole path
                base = os.path.relpath(f, tree).replace("/", "_")
            name = package + "_" + base
            target = os.path.join(books, name)
            if not os.path.exists(target):
                tmp = target + ".part"
                shutil.copyfile(f, tmp)
                os.replace(tmp, target)
            names.append(name)
    return names


def convert(epub, fmt):
    """BOOK.calibre.FMT beside the EPUB, made when missing; None when made."""
    target = epub[: -len(".epub")] + ".calibre." + fmt
    if os.path.exists(target):
        return None
    tmp = target[: -len(fmt)] + "part." + fmt  # ebook-convert goes by the extension
    r = subprocess.run(["ebook-convert", epub, tmp], capture_output=True, timeout=600)
    if r.returncode != 0 or not os.path.exists(tmp):
        return f"ebook-convert {os.path.basename(epub)} to {fmt} failed"
    os.replace(tmp, target)
    return None


def make(cache, jobs):
    books = os.path.join(cache, "books")
    os.makedirs(books, exist_ok=True)
    epubs = []
    for deb in download(os.path.join(cache, "debs")):
        epubs += [os.path.join(books, n) for n in extract_books(deb, books)]
    if not shutil.which("ebook-convert"):
        print("realbooks: no ebook-convert: no MOBI, AZW3 or FB2 books "
              "(apt-get install calibre)", file=sys.stderr)
        return books
    work = [(e, fmt) for e in epubs for fmt in CONVERTED]
    with ThreadPoolExecutor(max_workers=jobs) as pool:
        for failed in pool.map(lambda w: convert(*w), work):
            if failed:
                print("realbooks: " + failed, file=sys.stderr)
    return books


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--cache", default=DEFAULT_CACHE)
    p.add_argument("-j", "--jobs", type=int, default=4)
    a = p.parse_args()
    print(make(os.path.abspath(a.cache), a.jobs))


if __name__ == "__main__":
    main()
