#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Benchmark of large collections: records per second of the Dask module on
1, 2, 4 and 8 LocalCluster workers against the tool's `scan -j N --json
--full` on the same books, and the bytes fetched over HTTP per book (nginx
on a loopback port, through fsspec and the callback) against the file size.

    bench/bench_collection.py [--count N] [--workers 1,2,4,8] [--http N]
                              [--build DIR] [--keep DIR]

The collection (COUNT small books, by default 100,000, made once by
build/make_collection --books) lies in a temporary folder, or in --keep DIR, where it
is made only when missing. Every rate is also given as a ratio to `scan -j 1`
of the same run. Cluster start-up is not timed: a long-lived cluster pays it
once.
"""

import argparse
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time

REPO = pathlib.Path(__file__).resolve().parents[1]


def make_collection(build, where, count):
    marker = where / f".made-{count}"
    if marker.exists():
        return
    shutil.rmtree(where, ignore_errors=True)
    where.mkdir(parents=True)
    subprocess.run([str(build / "make_collection"), str(where / "books"), "--books", str(count)],
                   check=True)
    marker.write_text("")


def book_paths(books):
    return sorted(str(p) for p in books.rglob("*") if p.is_file())


def time_tool(build, books, jobs):
    start = time.monotonic()
    with open(os.devnull, "wb") as null:
        rc = subprocess.run([str(build / "quelvant-ebook"), "scan", "-r", "-j", str(jobs), "--json",
                             "--full", str(books)], stdout=null).returncode
    seconds = time.monotonic() - start
    if rc not in (0, 1):
        raise SystemExit(f"scan failed with {rc}")
    return seconds


def time_dask(paths, workers, out):
    from distributed import Client, LocalCluster

    from quelvant_ebook.dask import write_scan

    with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, host="127.0.0.1",
                      dashboard_address=None) as cluster, Client(cluster):
        shutil.rmtree(out, ignore_errors=True)
        start = time.monotonic()
        books, errors, _ = write_scan(paths, str(out))
        seconds = time.monotonic() - start
    if books != len(paths) or errors:
        raise SystemExit(f"dask scan: {books} entries, {errors} unreadable of {len(paths)}")
    return seconds


def http_bytes(paths, tmp, per_format):
    """Per format: (books, bytes of the files, bytes nginx sent, ranged requests).

    paths lie two levels under the folder served.
    """
    sys.path.insert(0, str(REPO / "python" / "tests"))
    from nginx_stand_in import Server

    from quelvant_ebook.dask import read_entry

    chosen = {}
    for p in paths:
        ext = p.rsplit(".", 1)[-1]
        if len(chosen.setdefault(ext, [])) < per_format:
            chosen[ext].append(p)
    root = pathlib.Path(paths[0]).parents[1]
    tmp.mkdir(parents=True, exist_ok=True)
    server = Server(root, tmp)
    try:
        table = {}
        for ext, files in sorted(chosen.items()):
            server.clear_log()
            for f in files:
                entry = read_entry(server.url(os.path.relpath(f, root)))
                if "error" in entry:
                    raise SystemExit(f"{f}: {entry['error']}")
            rows = [r for r in server.log() if r[0] == "GET"]
            size = sum(os.path.getsize(f) for f in files)
            table[ext] = (len(files), size, sum(r[4] for r in rows),
                          sum(1 for r in rows if r[2] != "-"))
        return table
    finally:
        server.stop()


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--count", type=int, default=100_000)
    ap.add_argument("--workers", default="1,2,4,8")
    ap.add_argument("--http", type=int, default=200, help="books per format read over HTTP")
    ap.add_argument("--build", default=str(REPO / "build"))
    ap.add_argument("--keep", help="make the collection here and keep it")
    ns = ap.parse_args()
    build = pathlib.Path(ns.build).resolve()
    os.environ.setdefault("QUELVANT_EBOOK_LIBRARY", str(build / "libquelvant_ebook.so.0"))
    sys.path.insert(0, str(REPO / "python"))
    workers = [int(w) for w in ns.workers.split(",")]

    with tempfile.TemporaryDirectory(prefix="qe-collection-") as tmp:
        tmp = pathlib.Path(tmp)
        where = pathlib.Path(ns.keep) if ns.keep else tmp / "collection"
        make_collection(build, where, ns.count)
        books = where / "books"
        paths = book_paths(books)
        time_tool(build, books, max(workers))  # warms the page cache
        print(f"{len(paths)} books, {sum(os.path.getsize(p) for p in paths) / len(paths):.0f} "
              "bytes on average, page cache warm")
        base = len(paths) / time_tool(build, books, 1)
        print(f"{'reader':<28} {'records/s':>10} {'vs scan -j 1':>13}")
        print(f"{'quelvant-ebook scan -j 1':<28} {base:>10.0f} {1.0:>13.2f}")
        for n in workers:
            if n != 1:
                rate = len(paths) / time_tool(build, books, n)
                print(f"{f'quelvant-ebook scan -j {n}':<28} {rate:>10.0f} {rate / base:>13.2f}")
        for n in workers:
            rate = len(paths) / time_dask(paths, n, tmp / "out")
            print(f"{f'dask LocalCluster, {n} workers':<28} {rate:>10.0f} {rate / base:>13.2f}")

        print(f"\nover HTTP (nginx, fsspec, no read cache), {ns.http} books per format:")
        print(f"{'format':<8} {'file bytes/book':>16} {'fetched/book':>13} {'ratio':>7} {'requests/book':>14}")
        for ext, (n, size, sent, ranged) in http_bytes(paths, tmp / "nginx", ns.http).items():
            print(f"{ext:<8} {size / n:>16.0f} {sent / n:>13.0f} {sent / size:>7.3f} {ranged / n:>14.1f}")
        large = tmp / "large"
        large.mkdir()
        subprocess.run([str(build / "make_collection"), str(large / "books"), "--books", "20",
                        "--padding", str(2 << 20)], check=True)
        print("the same for books of about 2 MB (5 per format):")
        for ext, (n, size, sent, ranged) in http_bytes(book_paths(large / "books"),
                                                       tmp / "nginx-large", 5).items():
            print(f"{ext:<8} {size / n:>16.0f} {sent / n:>13.0f} {sent / size:>7.3f} {ranged / n:>14.1f}")


if __name__ == "__main__":
    main()
