# SPDX-License-Identifier: MIT
"""organize: books into a tree of folders, crash-safe, and undone byte for byte."""

import hashlib
import json
import os
import random
import signal
import subprocess
import time

import pytest

import books


def big_cover(seed, size):
    rnd = random.Random(seed)
    return b"\x89PNG\r\n\x1a\n" + bytes(rnd.getrandbits(8) for _ in range(size))


def make_library(src, cover_bytes=0):
    """Books of several authors, in and out of series; returns {name: sha256}."""
    src.mkdir(parents=True, exist_ok=True)
    specs = [("a.fb2", "The Deep", "Ann", "Lee", "Tides", "2"),
             ("b.fb2", "Up", "Bo", "Li", "", ""),
             ("c.fb2", "Shallows", "Ann", "Lee", "Tides", "1"),
             ("d.fb2", "Twin", "Cy", "Ng", "", ""),
             ("e.fb2", "Twin", "Cy", "Ng", "", "")]
    for i, (name, title, first, last, series, index) in enumerate(specs):
        cover = big_cover(i, cover_bytes) if cover_bytes else None
        books.write(src / name, books.fb2(title=title, first=first, last=last, series=series,
                                          index=index, cover=cover))
    return digests(src)


def digests(root):
    out = {}
    for dirpath, _, files in os.walk(root):
        for f in files:
            p = os.path.join(dirpath, f)
            out[os.path.relpath(p, root)] = hashlib.sha256(open(p, "rb").read()).hexdigest()
    return out


EXPECTED_TREE = ["Ann Lee/Tides/Shallows.fb2", "Ann Lee/Tides/The Deep.fb2", "Bo Li/Up.fb2",
                 "Cy Ng/Twin (2).fb2", "Cy Ng/Twin.fb2"]


def test_dry_run_then_apply_builds_the_tree(run, tmp_path):
    src, lib = tmp_path / "src", tmp_path / "lib"
    before = make_library(src)
    dry = run("organize", "--into", "lib", "src", cwd=tmp_path)
    assert dry.code == 0 and dry.err == b"", dry
    assert not lib.exists()
    applied = run("organize", "--into", "lib", "--apply", "src", cwd=tmp_path)
    assert (applied.code, applied.out, applied.err) == (dry.code, dry.out, dry.err)
    assert "src/a.fb2 -> lib/Ann Lee/Tides/The Deep.fb2\n" in dry.text
    assert sorted(digests(lib)) == EXPECTED_TREE
    assert sorted(digests(lib).values()) == sorted(before.values())
    assert src.is_dir() and list(src.iterdir()) == []  # empty source folders stay
    again = run("organize", "--into", "lib", "-r", "lib", cwd=tmp_path)
    assert (again.code, again.out, again.err) == (0, b"", b"")


def test_names_taken_under_root_are_numbered_past(run, tmp_path):
    src, lib = tmp_path / "src", tmp_path / "lib"
    src.mkdir()
    books.write(src / "b.fb2", books.fb2(title="Up", first="Bo", last="Li"))
    (lib / "Bo Li").mkdir(parents=True)
    books.write(lib / "Bo Li" / "Up.fb2", b"someone else's file")
    dry = run("organize", "--into", lib, src)
    assert dry.text == f"{src}/b.fb2 -> {lib}/Bo Li/Up (2).fb2\n"
    applied = run("organize", "--into", lib, "--apply", src)
    assert applied.out == dry.out and applied.code == 0
    assert (lib / "Bo Li" / "Up.fb2").read_bytes() == b"someone else's file"


def test_copy_keeps_sources_and_undo_removes_only_matching_copies(run, tmp_path):
    src, lib, log = tmp_path / "src", tmp_path / "lib", tmp_path / "undo.json"
    before = make_library(src)
    r = run("organize", "--into", lib, "--copy", "--apply", "--undo-log", log, src)
    assert r.code == 0, r
    assert digests(src) == before
    assert sorted(digests(lib)) == EXPECTED_TREE
    entries = json.loads(log.read_text())["renamed"]
    assert all(e["copied"] is True for e in entries)
    changed = lib / "Bo Li" / "Up.fb2"
    changed.write_bytes(b"edited since")
    u = run("organize", "--undo", log)
    assert u.code == 1
    assert u.errtext == f"quelvant-ebook: {changed}: not removed: it differs from {src}/b.fb2\n"
    assert digests(lib) == {"Bo Li/Up.fb2": hashlib.sha256(b"edited since").hexdigest()}
    assert digests(src) == before


def test_undo_restores_every_byte(run, tmp_path):
    src, lib, log = tmp_path / "src", tmp_path / "lib", tmp_path / "undo.json"
    before = make_library(src, cover_bytes=50_000)
    assert run("organize", "--into", lib, "--apply", "--undo-log", log, src).code == 0
    u = run("organize", "--undo", log)
    assert u.code == 0, u
    assert digests(src) == before
    assert digests(lib) == {}


@pytest.fixture
def other_fs(tmp_path):
    """A tmpfs mounted for the test: a second file system to organise into."""
    if os.geteuid() != 0:
        pytest.skip("mounting a tmpfs needs root: moves across file systems are not tested")
    mount = tmp_path / "other"
    mount.mkdir()
    done = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=256m", "tmpfs", str(mount)],
                          capture_output=True)
    if done.returncode != 0:
        pytest.skip(f"cannot mount a tmpfs here: {done.stderr.decode().strip()}")
    yield mount
    subprocess.run(["umount", "-l", str(mount)], check=True)


def test_organise_across_file_systems(run, tmp_path, other_fs):
    src, lib, log = tmp_path / "src", other_fs / "lib", tmp_path / "undo.json"
    before = make_library(src, cover_bytes=200_000)
    r = run("organize", "--into", lib, "--apply", "--undo-log", log, src)
    assert r.code == 0, r
    assert sorted(digests(lib).values()) == sorted(before.values())
    assert digests(src) == {}
    assert all("temp" in e for e in json.loads(log.read_text())["renamed"])
    u = run("organize", "--undo", log)
    assert u.code == 0, u
    assert digests(src) == before
    assert digests(lib) == {}


def _check_nothing_lost(before, src, lib):
    """Every book is whole somewhere; no visible file is a part of one."""
    found = {}
    for root in (src, lib):
        for name, digest in digests(root).items():
            if not os.path.basename(name).startswith("."):
                found.setdefault(digest, []).append(name)
    assert set(before.values()) <= set(found)
    assert set(found) <= set(before.values())


KILL_POINTS = {
    "move": ["log-created", "logged:1", "logged:4", "moved:2"],
    "copy": ["logged:2", "temp-created:1", "copying:3", "synced:2", "placed:4", "moved:1"],
    "across": ["logged:3", "temp-created:2", "copying:5", "synced:1", "placed:2", "moved:4"],
}


@pytest.mark.parametrize("mode, point",
                         [(m, p) for m, points in KILL_POINTS.items() for p in points])
def test_kill_at_any_step_then_undo_restores_every_byte(tool, tmp_path, request, mode, point):
    lib_parent = request.getfixturevalue("other_fs") if mode == "across" else tmp_path
    src, lib, log = tmp_path / "src", lib_parent / "lib", tmp_path / "undo.json"
    before = make_library(src, cover_bytes=200_000)
    args = [str(tool), "organize", "--into", str(lib), "--apply", "--undo-log", str(log)]
    if mode == "copy":
        args.append("--copy")
    env = dict(os.environ, QUELVANT_EBOOK_KILL_AT=point)
    killed = subprocess.run(args + [str(src)], env=env, capture_output=True, timeout=120)
    assert killed.returncode == -signal.SIGKILL, killed
    _check_nothing_lost(before, src, lib)
    u = subprocess.run([str(tool), "organize", "--undo", str(log)], capture_output=True,
                       timeout=120)
    assert u.returncode == 0, u
    assert digests(src) == before
    assert digests(lib) == {}  # no copy, no temporary file left


# The log as a kill -9 inside one of its writes leaves it: a write is stopped
# at a page boundary, which may fall anywhere in the entry being written. The
# step of that entry was never taken.
TORN_LOGS = {
    "head cut short": ("log-created", lambda log: b'{"ren'),
    "after the comma": ("logged:3", lambda log: log[:log.rindex(b",\n{") + 1]),
    "after the line break": ("logged:3", lambda log: log[:log.rindex(b",\n{") + 2]),
    "inside a name": ("logged:3", lambda log: log[:log.rindex(b'"to":"') + 9]),
    "all but the brace": ("logged:3", lambda log: log[:-1]),
    "first entry cut short": ("logged:1", lambda log: log[:log.rindex(b'"from":"') + 4]),
}


@pytest.mark.parametrize("point, tear", TORN_LOGS.values(), ids=TORN_LOGS.keys())
def test_kill_inside_a_log_write_then_undo(tool, tmp_path, point, tear):
    src, lib, log = tmp_path / "src", tmp_path / "lib", tmp_path / "undo.json"
    before = make_library(src)
    env = dict(os.environ, QUELVANT_EBOOK_KILL_AT=point)
    killed = subprocess.run([str(tool), "organize", "--into", str(lib), "--apply", "--undo-log",
                             str(log), str(src)], env=env, capture_output=True, timeout=120)
    assert killed.returncode == -signal.SIGKILL, killed
    log.write_bytes(tear(log.read_bytes()))
    u = subprocess.run([str(tool), "organize", "--undo", str(log)], capture_output=True,
                       timeout=120)
    assert u.returncode == 0, u
    assert digests(src) == before
    assert digests(lib) == {}


def test_kill_at_random_moments_then_undo(tool, tmp_path, other_fs):
    for round, delay in enumerate([0.002, 0.01, 0.03, 0.08]):
        src, lib = tmp_path / f"src{round}", other_fs / f"lib{round}"
        log = tmp_path / f"undo{round}.json"
        before = make_library(src, cover_bytes=400_000)
        proc = subprocess.Popen([str(tool), "organize", "--into", str(lib), "--apply",
                                 "--undo-log", str(log), str(src)],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(delay)
        proc.send_signal(signal.SIGKILL)
        proc.wait(timeout=60)
        _check_nothing_lost(before, src, lib)
        if log.exists():
            u = subprocess.run([str(tool), "organize", "--undo", str(log)],
                               capture_output=True, timeout=120)
            assert u.returncode == 0, u
        assert digests(src) == before
        assert digests(lib) == {}


def test_organize_usage(run, tmp_path):
    for args, message in [
        (["organize", "src"], "organize needs --into ROOT"),
        (["organize", "--into", "lib"], "organize needs at least one SRC"),
        (["organize", "--into", "lib", "--undo-log", "u", "src"], "--undo-log needs --apply"),
        (["organize", "--undo", "u", "--into", "lib"], "--undo takes only the LOG"),
    ]:
        r = run(*args, cwd=tmp_path)
        assert r.code == 2 and r.out == b""
        assert r.errtext.startswith(f"quelvant-ebook: {message}\n")
    h = run("organize", "--help")
    assert h.code == 0 and h.text.startswith("Usage: quelvant-ebook organize --into ROOT")
    for phrase in ["single rename", "SHA-256", "--undo LOG",
                   "--copy", "Exit status: 0"]:
        assert phrase in h.text


def test_copy_twice_makes_no_second_copy(run, tmp_path):
    src, lib = tmp_path / "src", tmp_path / "lib"
    make_library(src)
    assert run("organize", "--into", lib, "--copy", "--apply", src).code == 0
    again = run("organize", "--into", lib, "--copy", src)
    assert (again.code, again.out, again.err) == (0, b"", b"")
    # A changed source is a different book: it gets a name of its own.
    books.write(src / "b.fb2", books.fb2(title="Up", first="Bo", last="Li", lang="fr"))
    changed = run("organize", "--into", lib, "--copy", src)
    assert changed.text == f"{src}/b.fb2 -> {lib}/Bo Li/Up (2).fb2\n"
