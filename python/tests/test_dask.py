# SPDX-License-Identifier: MIT
"""Books read over HTTP through fsspec, and the Dask module.

nginx stands in for object storage: the test starts it on a loopback port
with a configuration of its own (pid, logs and temporary folders in a
temporary folder, no root needed), serving a folder of books with Range
support, and stops it at the end. Its access log tells how many ranged
requests and how many bytes each book cost.
"""

import json
import os
import pathlib
import shutil
import subprocess
import sys

import pytest

import books
import quelvant_ebook as qe
from nginx_stand_in import NGINX, Server

pytest.importorskip("fsspec")
pytest.importorskip("aiohttp")
qdask = pytest.importorskip("quelvant_ebook.dask")

@pytest.fixture(scope="module")
def collection(tmp_path_factory, sample_dir):
    """The samples and a few made books, served by nginx."""
    if NGINX is None:
        pytest.skip("nginx is not installed")
    root = tmp_path_factory.mktemp("served")
    for p in sample_dir.iterdir():
        shutil.copy(p, root / p.name)
    # A large book whose cover the record never loads.
    books.write(root / "large.epub", books.epub(title="Large", author="Ann Lee",
                                                cover=os.urandom(3 << 20)))
    books.write(root / "plain.fb2", books.fb2(title="Plain", first="Ann", last="Lee"))
    books.write(root / "bad.epub", b"PK\x03\x04 not really")
    try:
        server = Server(root, tmp_path_factory.mktemp("nginx"))
    except RuntimeError as e:
        pytest.fail(str(e))
    yield server
    server.stop()


def _names(root):
    return sorted(p.name for p in root.iterdir())


def _local_entry(server, name):
    entry = qdask.read_entry(str(server.root / name))
    entry["path"] = server.url(name)
    return entry


def test_records_over_http_equal_the_local_ones(collection):
    for name in _names(collection.root):
        assert qdask.read_entry(collection.url(name)) == _local_entry(collection, name), name


def test_epub_and_mobi_cost_few_ranged_requests(collection):
    for name in _names(collection.root):
        if not name.endswith((".epub", ".mobi", ".azw3")) or name == "bad.epub":
            continue
        collection.clear_log()
        entry = qdask.read_entry(collection.url(name))
        assert "error" not in entry, entry
        rows = [r for r in collection.log() if r[1] == "/" + name]
        ranged = [r for r in rows if r[0] == "GET" and r[2] != "-"]
        assert [r for r in rows if r[0] == "GET" and r[2] == "-"] == [], "no whole download"
        assert 1 <= len(ranged) <= 4, (name, rows)
        assert all(r[3] == 206 for r in ranged), rows
        size = (collection.root / name).stat().st_size
        if size > (1 << 20):
            assert sum(r[4] for r in ranged) < size // 16, (name, rows)


def test_a_failing_server_gives_an_error_entry(collection):
    entry = qdask.read_entry(collection.url("missing.epub"))
    assert entry["path"] == collection.url("missing.epub") and "error" in entry
    assert set(entry) == {"path", "error"}


def test_scan_is_a_bag_of_entries_in_order(collection):
    import dask

    urls = [collection.url(n) for n in _names(collection.root)]
    bag = qdask.scan(urls, npartitions=3)
    assert bag.npartitions == 3
    got = bag.compute(scheduler="synchronous")
    assert got == [_local_entry(collection, n) for n in _names(collection.root)]
    assert dask.__version__


def _read_parts(out):
    entries = []
    for part in sorted(pathlib.Path(out).glob("part-*.jsonl")):
        entries += [json.loads(line) for line in part.read_text().splitlines()]
    return entries


def _run_module(*args, cwd):
    return subprocess.run([sys.executable, "-m", "quelvant_ebook.dask", *args],
                          capture_output=True, text=True, timeout=240, cwd=cwd,
                          env={**os.environ, "PYTHONPATH": str(pathlib.Path(qe.__file__).parents[1])})


def test_command_on_a_local_cluster_writes_json_lines(collection, tmp_path):
    names = _names(collection.root)
    out = tmp_path / "out"
    r = _run_module("scan", "--scheduler", "local:2", "--partitions", "2", "--out", str(out),
                    *[collection.url(n) for n in names], cwd=tmp_path)
    assert r.returncode == 1, r.stderr  # bad.epub cannot be read
    assert f"{len(names)} books, 1 unreadable, 2 part files" in r.stderr
    assert _read_parts(out) == [_local_entry(collection, n) for n in names]
    assert [p.name for p in sorted(out.iterdir())] == ["part-00000.jsonl", "part-00001.jsonl"]


def test_command_on_an_existing_cluster_by_its_address(collection, tmp_path):
    distributed = pytest.importorskip("distributed")
    good = [n for n in _names(collection.root) if n != "bad.epub"]
    (tmp_path / "urls.txt").write_text("".join(collection.url(n) + "\n" for n in good))
    with distributed.LocalCluster(n_workers=1, threads_per_worker=2, processes=False,
                                  protocol="tcp://", host="127.0.0.1", scheduler_port=0,
                                  dashboard_address=None) as cluster:
        assert cluster.scheduler_address.startswith("tcp://127.0.0.1:")
        r = _run_module("scan", "--scheduler", cluster.scheduler_address, "--list",
                        str(tmp_path / "urls.txt"), "--out", str(tmp_path / "out"), cwd=tmp_path)
    assert r.returncode == 0, r.stderr
    assert _read_parts(tmp_path / "out") == [_local_entry(collection, n) for n in good]


def test_command_reads_local_directories_and_refuses_bad_usage(collection, tmp_path):
    r = _run_module("scan", "--scheduler", "local:0", "--out", str(tmp_path / "o"),
                    str(collection.root), cwd=tmp_path)
    assert r.returncode == 2 and "local:N needs N of 1 or more" in r.stderr
    r = _run_module("scan", "--scheduler", "local:1", "--out", str(tmp_path / "o"),
                    str(tmp_path / "empty-dir-that-is-missing"), cwd=tmp_path)
    assert r.returncode == 1
    assert "cannot open file" in _read_parts(tmp_path / "o")[0]["error"]
