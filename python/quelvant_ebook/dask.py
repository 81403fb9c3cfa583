# SPDX-License-Identifier: MIT
"""Reading a large collection with Dask: books on disks, on web servers or in
object storage, read by the workers of a Dask cluster.

Each book is opened through fsspec (a local path, ``file://``, ``http(s)://``,
``s3://`` with s3fs, ...) and handed to the library as a positioned-read
callback without a cache, so a worker fetches only the few ranges the
record needs (three or four for an EPUB or MOBI), never the whole book::

    from distributed import Client, LocalCluster
    from quelvant_ebook.dask import scan

    with LocalCluster(n_workers=4, threads_per_worker=1) as cluster, Client(cluster):
        records = scan(["https://books.example/a.epub", "/srv/books/b.fb2"]).compute()

Each entry is the book's full metadata record after its ``"path"`` (the URL
or path as given), or ``{"path": ..., "error": message}`` when the book
cannot be read: the entries of ``quelvant-ebook scan --json --full``.

As a command::

    python3 -m quelvant_ebook.dask scan --scheduler local:8 URL|DIR... --out DIR
    python3 -m quelvant_ebook.dask scan --scheduler tcp://host:8786 --list urls.txt --out s3://b/out

writes the entries as JSON Lines part files (part-00000.jsonl, ...) into the
output folder, which the workers must reach (a shared file system, or an
fsspec URL), and prints a summary on standard error. Exit status 1 when some
book could not be read, 2 on a usage error.
"""

from __future__ import annotations

import argparse
import json
import os
import sys
import time
import urllib.parse
import uuid
import warnings
from typing import Any, Dict, Iterable, Iterator, List, Optional, Tuple

from . import DrmWarning, EbookError, metadata

__all__ = ["read_entry", "scan", "write_scan"]

# The names the tool's scan takes for books, by their last extensions.
_BOOK_SUFFIXES = (
    ".epub", ".fb2", ".fb2.zip", ".fbz", ".mobi", ".azw", ".azw3", ".prc", ".pdb",
    ".cbz", ".cbr", ".cb7", ".cbt", ".pdf",
)


def _is_local(url: str) -> bool:
    return "://" not in url or url.startswith("file://")


def _local_path(url: str) -> str:
    return url[len("file://"):] if url.startswith("file://") else url


def _hint(url: str) -> str:
    """The URL's path without its query (a signed URL's, say): its extension picks the reader."""
    return urllib.parse.urlsplit(url).path if not _is_local(url) else _local_path(url)


def _open_remote(url: str, storage_options: Optional[Dict[str, Any]]):
    import fsspec.core

    fs, path = fsspec.core.url_to_fs(url, **(storage_options or {}))
    # No read cache: each read of the library is one ranged request, as
    # large as the reader asked for.
    return fs.open(path, "rb", cache_type="none")


def read_entry(url: str, storage_options: Optional[Dict[str, Any]] = None) -> Dict[str, Any]:
    """The scan entry of one book: {"path": url, **record} or {"path": url, "error": ...}."""
    entry: Dict[str, Any] = {"path": url}
    try:
        with warnings.catch_warnings():
            # A protected book's record says "drm": true.
            warnings.simplefilter("ignore", DrmWarning)
            if _is_local(url):
                record = metadata(_local_path(url))
            else:
                with _open_remote(url, storage_options) as f:
                    record = metadata(f, name=_hint(url))
    except EbookError as e:
        entry["error"] = e.message
    except (OSError, ValueError) as e:
        entry["error"] = f"cannot open file: {url} ({e})"
    else:
        entry.update(record)
    return entry


def _read_partition(urls: Iterable[str], storage_options: Optional[Dict[str, Any]]) -> List[Dict[str, Any]]:
    return [read_entry(u, storage_options) for u in urls]


def scan(urls_or_paths: Iterable[str], storage_options: Optional[Dict[str, Any]] = None,
         npartitions: Optional[int] = None):
    """A dask.bag of the scan entries of the books, in the order given.

    storage_options go to fsspec for every URL (credentials, headers, an
    endpoint...). npartitions defaults to Dask's choice (up to 100).
    """
    import dask.bag as db

    urls = [os.fspath(u) for u in urls_or_paths]
    kw = {"npartitions": npartitions} if npartitions else {}
    return db.from_sequence(urls, **kw).map_partitions(_read_partition, storage_options)


# --- the command --------------------------------------------------------------


def _books_in(directory: str) -> List[str]:
    found = []
    for root, dirs, files in os.walk(directory):
        dirs[:] = sorted(d for d in dirs if not d.startswith("."))
        found += [os.path.join(root, f) for f in sorted(files)
                  if not f.startswith(".") and f.lower().endswith(_BOOK_SUFFIXES)]
    return found


def _expand(args: Iterable[str]) -> Iterator[str]:
    for a in args:
        if _is_local(a) and os.path.isdir(_local_path(a)):
            yield from _books_in(_local_path(a))
        else:
            yield a


def _read_list(name: str) -> List[str]:
    f = sys.stdin if name == "-" else open(name, encoding="utf-8")
    with f:
        return [line.strip() for line in f if line.strip()]


def _write_part(entries: List[Dict[str, Any]], out: str, index: int) -> Tuple[int, int]:
    """Writes one part file; returns (entries, errors). A local part appears whole or not at all."""
    name = f"part-{index:05d}.jsonl"
    text = "".join(json.dumps(e, ensure_ascii=False, separators=(",", ":")) + "\n" for e in entries)
    if _is_local(out):
        directory = _local_path(out)
        tmp = os.path.join(directory, f".{name}.{uuid.uuid4().hex}.tmp")
        with open(tmp, "w", encoding="utf-8", errors="surrogateescape") as f:
            f.write(text)
            f.flush()
            os.fsync(f.fileno())
        os.replace(tmp, os.path.join(directory, name))
    else:
        import fsspec

        with fsspec.open(out.rstrip("/") + "/" + name, "w", encoding="utf-8") as f:
            f.write(text)
    return len(entries), sum(1 for e in entries if "error" in e)


def write_scan(urls: List[str], out: str, storage_options: Optional[Dict[str, Any]] = None,
               npartitions: Optional[int] = None) -> Tuple[int, int, int]:
    """Scans the books on the current Dask client into JSON Lines part files in out.

    Returns (entries, unreadable books, part files).
    """
    import dask

    if _is_local(out):
        os.makedirs(_local_path(out), exist_ok=True)
    parts = scan(urls, storage_options, npartitions).to_delayed()
    writes = [dask.delayed(_write_part)(p, out, i) for i, p in enumerate(parts)]
    counts = dask.compute(*writes)
    return sum(c[0] for c in counts), sum(c[1] for c in counts), len(counts)


def _client(scheduler: str):
    from distributed import Client, LocalCluster

    if scheduler == "local" or scheduler.startswith("local:"):
        n = int(scheduler.partition(":")[2] or os.cpu_count() or 1)
        if n < 1:
            raise ValueError("local:N needs N of 1 or more")
        # Only this machine's loopback: nothing of the cluster is reachable
        # from elsewhere.
        cluster = LocalCluster(n_workers=n, threads_per_worker=1, processes=True,
                               host="127.0.0.1", dashboard_address=None)
        return Client(cluster), cluster
    return Client(scheduler), None


def _run_scan(ns: argparse.Namespace) -> int:
    urls = list(_expand(ns.urls))
    if ns.list:
        urls += list(_expand(_read_list(ns.list)))
    if not urls:
        print("quelvant_ebook.dask: no books to read", file=sys.stderr)
        return 2
    options = json.loads(ns.storage_options) if ns.storage_options else None
    client, cluster = _client(ns.scheduler)
    try:
        start = time.monotonic()
        books, errors, parts = write_scan(urls, ns.out, options, ns.partitions)
        seconds = time.monotonic() - start
    finally:
        client.close()
        if cluster is not None:
            cluster.close()
    rate = books / seconds if seconds > 0 else float("inf")
    print(f"{books} books, {errors} unreadable, {parts} part files in {ns.out}, "
          f"{seconds:.2f} s ({rate:.0f} books/s)", file=sys.stderr)
    return 1 if errors else 0


def main(argv: Optional[List[str]] = None) -> int:
    parser = argparse.ArgumentParser(prog="python3 -m quelvant_ebook.dask",
                                     description="Reads a collection of books on a Dask cluster.")
    sub = parser.add_subparsers(dest="command", required=True)
    p = sub.add_parser("scan", help="write the full records of books as JSON Lines part files")
    p.add_argument("urls", nargs="*", metavar="URL",
                   help="a book's path or fsspec URL; a local directory gives its books (recursively)")
    p.add_argument("--scheduler", required=True, metavar="ADDR|local[:N]",
                   help="an existing scheduler's address, or local:N for a LocalCluster of N "
                        "worker processes (local: one per core)")
    p.add_argument("--out", required=True, metavar="DIR", help="folder or fsspec URL of the part files")
    p.add_argument("--list", metavar="FILE", help="read more URLs from FILE, one per line (- for stdin)")
    p.add_argument("--partitions", type=int, metavar="N", help="number of part files (default: Dask's)")
    p.add_argument("--storage-options", metavar="JSON", help="fsspec options for every URL, as JSON")
    ns = parser.parse_args(argv)
    try:
        return _run_scan(ns)
    except (ValueError, OSError) as e:
        print(f"quelvant_ebook.dask: {e}", file=sys.stderr)
        return 2


if __name__ == "__main__":
    # The workers unpickle the tasks' functions from the module by its name.
    from quelvant_ebook.dask import main as _main

    sys.exit(_main())
