#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Peak memory of 'quelvant-ebook scan --jsonl' against the number of books.

    bench/scan_jsonl_rss.py [--build DIR] [--books N] [--work DIR]

Writes 100 distinct FictionBook books with the test suite's builder and hard
links them into N books (default 100,000) laid out two ways: a tree of folders
of 100 books each, and one flat folder. It then runs the tool on N/10 and on
N books and prints each run's peak resident memory, as a ratio to the same
command on N/10 books and to 'scan --json' (which holds every entry) on N.
Flat memory shows as ratios near 1 in the first column.
"""

import argparse
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile

REPO = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO / "python" / "tests"))
import books  # noqa: E402


def make_books(root, count, flat):
    seeds = root / "seeds"
    if not seeds.exists():
        seeds.mkdir(parents=True)
        for i in range(100):
            books.write(seeds / f"s{i:03}.fb2",
                        books.fb2(title=f"Title {i} " * 3, first="Ann", last=f"Lee{i}",
                                  series="Tides" if i % 2 else "", index=str(i)))
    out = root / f"{'flat' if flat else 'tree'}-{count}"
    if out.exists():
        return out
    out.mkdir()
    for n in range(count):
        folder = out if flat else out / f"author{n // 100:05}"
        folder.mkdir(exist_ok=True)
        os.link(seeds / f"s{n % 100:03}.fb2", folder / f"book{n:07}.fb2")
    return out


def peak_rss_kb(args):
    # GNU time measures the tool from a small parent of its own: a child of
    # this Python process would start out with the interpreter's memory.
    with tempfile.NamedTemporaryFile("r") as report, open(os.devnull, "wb") as sink:
        done = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report.name, *args],
                              stdout=sink, stderr=subprocess.PIPE)
        if done.returncode != 0:
            raise SystemExit(f"{' '.join(map(str, args))} failed: {done.stderr.decode()}")
        return int(report.read().split()[-1])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=str(REPO / "build"))
    ap.add_argument("--books", type=int, default=100_000)
    ap.add_argument("--work", default=None, help="keep the books here (default: a temp dir)")
    opts = ap.parse_args()
    tool = pathlib.Path(opts.build) / "quelvant-ebook"
    work = pathlib.Path(opts.work) if opts.work else pathlib.Path(tempfile.mkdtemp())
    small, large = opts.books // 10, opts.books
    commands = {
        "--jsonl -j 1": ["--jsonl", "-j", "1"],
        "--jsonl -j 8": ["--jsonl", "-j", "8"],
        "--jsonl --unordered -j 8": ["--jsonl", "--unordered", "-j", "8"],
        "--json -j 8": ["--json", "-j", "8"],
    }
    print(f"peak RSS of quelvant-ebook scan -r, {small:,} and {large:,} books")
    print(f"{'layout':6} {'command':26} {'RSS small':>10} {'RSS large':>10} "
          f"{'large/small':>11} {'vs --json':>9}")
    try:
        for flat in (False, True):
            rss = {}
            for count in (small, large):
                d = make_books(work, count, flat)
                for name, args in commands.items():
                    rss[name, count] = peak_rss_kb([str(tool), "scan", "-r", *args, str(d)])
            for name in commands:
                print(f"{'flat' if flat else 'tree':6} {name:26} {rss[name, small]:>8} K "
                      f"{rss[name, large]:>8} K {rss[name, large] / rss[name, small]:>11.2f} "
                      f"{rss[name, large] / rss['--json -j 8', large]:>9.2f}")
    finally:
        if not opts.work:
            shutil.rmtree(work)


if __name__ == "__main__":
    main()
