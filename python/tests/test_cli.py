# SPDX-License-Identifier: MIT
"""The command-line tool: conventions, info and scan."""

import csv
import fcntl
import io
import json
import os
import pty
import re
import struct
import subprocess
import termios

import pytest

import books
import quelvant_ebook as qe
from conftest import REPO

# --- conventions --------------------------------------------------------------


def test_version_is_the_projects(run):
    r = run("--version")
    declared = re.search(r"project\(quelvant_ebook VERSION (\S+)",
                         (REPO / "CMakeLists.txt").read_text()).group(1)
    assert r.code == 0 and r.err == b""
    assert r.text == f"quelvant-ebook {declared}\n"
    assert run("-V").out == r.out


@pytest.mark.parametrize("args", [["--help"], ["-h"], ["help"]])
def test_main_help(run, args):
    r = run(*args)
    assert r.code == 0 and r.err == b""
    for command in ["info", "cover", "scan", "rename"]:
        assert f"  {command} " in r.text
    assert r.text.startswith("Usage: quelvant-ebook COMMAND")


@pytest.mark.parametrize("command", ["info", "cover", "scan", "rename"])
def test_command_help(run, command):
    r = run(command, "--help")
    assert r.code == 0 and r.err == b""
    assert r.text.startswith(f"Usage: quelvant-ebook {command} ")


@pytest.mark.parametrize(
    "args, message",
    [
        ([], "no command given"),
        (["frobnicate"], "unknown command 'frobnicate'"),
        (["info"], "info needs at least one FILE"),
        (["info", "--bogus", "x.epub"], "unknown option '--bogus'"),
        (["info", "-x", "x.epub"], "unknown option '-x'"),
        (["info", "--json=yes", "x.epub"], "option '--json' takes no value"),
        (["cover"], "cover needs FILE and at most one OUT"),
        (["cover", "a", "b", "c"], "cover needs FILE and at most one OUT"),
        (["scan"], "scan needs at least one DIR"),
        (["scan", "-j", "0", "."], "option '--jobs' needs a positive number, not '0'"),
        (["scan", "--jobs=two", "."], "option '--jobs' needs a positive number, not 'two'"),
        (["scan", "-j"], "option '-j' needs a value"),
        (["scan", "--json", "--csv", "."], "--json and --csv exclude each other"),
        (["rename"], "rename needs at least one DIR or FILE"),
        (["rename", "--template"], "option '--template' needs a value"),
        (["rename", "--undo-log", "u.json", "."], "--undo-log needs --apply"),
        (["rename", "--undo", "u.json", "."], "--undo takes only the LOG"),
        (["rename", "--undo", "u.json", "--apply"], "--undo takes only the LOG"),
    ],
)
def test_usage_errors_exit_2(run, tmp_path, args, message):
    r = run(*args, cwd=tmp_path)
    assert r.code == 2, r
    assert r.out == b""
    assert r.errtext == (f"quelvant-ebook: {message}\n"
                         "Try 'quelvant-ebook --help' for more information.\n")
    assert list(tmp_path.iterdir()) == []


def test_double_dash_ends_options(run, tmp_path):
    (tmp_path / "-j.epub").write_bytes(b"junk")
    r = run("info", "--", "-j.epub", cwd=tmp_path)
    assert r.code == 1
    assert r.errtext == "quelvant-ebook: -j.epub: bad zip / not a valid EPUB archive\n"


# --- info -----------------------------------------------------------------------


def test_info_failures_go_to_stderr_and_exit_1(run, tmp_path):
    junk = books.write(tmp_path / "junk.epub", b"junk")
    r = run("info", junk, tmp_path / "missing.fb2")
    assert r.code == 1 and r.out == b""
    assert r.errtext.splitlines() == [
        f"quelvant-ebook: {junk}: bad zip / not a valid EPUB archive",
        # The path once, in front, as in every message of the tool.
        f"quelvant-ebook: {tmp_path}/missing.fb2: cannot open file (No such file or directory)",
    ]


def test_info_readable_and_json(run, tmp_path):
    a = books.write(tmp_path / "a.fb2", books.fb2(title="The Deep", first="Ann", last="Lee",
                                                  series="Tides", index="2",
                                                  cover=books.tiny_png()))
    b = books.write(tmp_path / "b.fb2", books.fb2(title="Line\nbreak\x1b[31m"))
    junk = books.write(tmp_path / "junk.epub", b"junk")
    r = run("info", a, junk, b)
    assert r.code == 1
    assert r.text == (
        f"file:         {a}\n"
        "format:       fb2\n"
        "title:        The Deep\n"
        "author:       Ann Lee\n"
        "language:     en\n"
        "series:       Tides\n"
        "series index: 2\n"
        "drm:          no\n"
        "cover:        yes\n"
        "\n"
        f"file:         {b}\n"
        "format:       fb2\n"
        "title:        Line?break?[31m\n"  # control characters cannot reach the terminal
        "author:       \n"
        "language:     en\n"
        "series:       \n"
        "series index: \n"
        "drm:          no\n"
        "cover:        no\n"
    )
    assert r.errtext == f"quelvant-ebook: {junk}: bad zip / not a valid EPUB archive\n"

    j = run("info", "--json", a, junk, b)
    assert j.code == 1
    lines = j.out.splitlines()
    assert [json.loads(line) for line in lines] == [qe.info(a), qe.info(b)]
    # Exactly the library's text, one object per line.
    assert lines[0].startswith(b'{"drm":false,"format":"fb2","title":"The Deep"')


def test_info_of_drm_book_warns_and_succeeds(run, tmp_path):
    locked = books.write(tmp_path / "locked.fb2", books.fb2(title="Secret", drm=True))
    r = run("info", "--json", locked)
    assert r.code == 0
    assert json.loads(r.out)["drm"] is True
    assert r.errtext == (f"quelvant-ebook: {locked}: warning: "
                         "DRM/encrypted FB2 detected; will not decrypt\n")


# --- scan -----------------------------------------------------------------------


def _mixed_dir(root, count=12):
    """A directory of good, broken, hidden and foreign files."""
    root.mkdir(exist_ok=True)
    for i in range(count):
        if i % 3 == 0:
            books.write(root / f"junk{i:02}.epub", b"junk")
        else:
            books.write(root / f"book{i:02}.fb2",
                        books.fb2(title=f"Title {i}", first="Ann", last=f"Lee{i}",
                                  series="S" if i % 2 else "", index=str(i) if i % 2 else ""))
    books.write(root / ".hidden.epub", b"junk")
    books.write(root / "notes.txt", b"text")
    return root


def test_scan_json_is_the_librarys_scan_sorted(run, tmp_path):
    d = _mixed_dir(tmp_path / "d")
    r = run("scan", "--json", d)
    assert r.code == 1  # some books are broken
    assert r.out.endswith(b"]\n") and r.out.count(b"\n") == 1
    entries = json.loads(r.out)
    expected = sorted(qe.scan_dir(d), key=lambda e: os.fsencode(e["path"]))
    assert entries == expected
    assert r.errtext == "quelvant-ebook: 4 of 12 books could not be read\n"
    # Same entry texts as the per-file building block, byte for byte.
    assert r.out == b"[" + b",".join(
        json.dumps(e, ensure_ascii=False, separators=(",", ":")).encode() for e in expected
    ) + b"]\n"


def test_scan_of_empty_and_missing_dirs(run, tmp_path):
    r = run("scan", "--json", tmp_path)
    assert (r.code, r.out, r.err) == (0, b"[]\n", b"")
    r = run("scan", "--json", tmp_path / "missing", tmp_path)
    assert r.code == 1 and r.out == b"[]\n"
    assert r.errtext == (f"quelvant-ebook: {tmp_path}/missing: cannot open dir "
                         "(No such file or directory)\n")


def test_scan_trailing_slash_does_not_double(run, tmp_path):
    books.write(tmp_path / "a.epub", b"junk")
    r = run("scan", "--json", str(tmp_path) + "/")
    assert [e["path"] for e in json.loads(r.out)] == [f"{tmp_path}/a.epub"]


def test_scan_recursive_skips_hidden_dirs_and_symlink_loops(run, tmp_path):
    top = tmp_path / "top"
    (top / "sub" / "deeper").mkdir(parents=True)
    (top / ".git").mkdir()
    books.write(top / "a.epub", b"junk")
    books.write(top / "sub" / "b.epub", b"junk")
    books.write(top / "sub" / "deeper" / "c.fb2", b"junk")
    books.write(top / ".git" / "d.epub", b"junk")
    os.symlink(top, top / "sub" / "loop")  # followed, it would never end
    os.symlink(top / "sub" / "b.epub", top / "link.epub")  # a file link is a file
    flat = json.loads(run("scan", "--json", top).out)
    assert [e["path"] for e in flat] == [str(top / "a.epub"), str(top / "link.epub")]
    deep = json.loads(run("scan", "-r", "--json", top).out)
    assert [e["path"] for e in deep] == [str(top / p) for p in
                                         ["a.epub", "link.epub", "sub/b.epub",
                                          "sub/deeper/c.fb2"]]


def test_jobs_do_not_change_the_output(run, tmp_path, sample_dir_or_none):
    d = _mixed_dir(tmp_path / "many", count=150)
    sub = _mixed_dir(d / "sub", count=20)
    if sample_dir_or_none is not None:
        for p in sample_dir_or_none.iterdir():
            (sub / p.name).write_bytes(p.read_bytes())
    for mode in (["--json"], ["--csv"], []):
        one = run("scan", "-r", "-j", "1", *mode, d)
        eight = run("scan", "-r", "-j8", *mode, d)
        many = run("scan", "-r", "--jobs=64", *mode, d)
        assert one.out == eight.out == many.out
        assert one.code == eight.code == many.code == 1
    extra = len(list(sample_dir_or_none.iterdir())) if sample_dir_or_none else 0
    assert len(json.loads(run("scan", "-r", "--json", d).out)) == 170 + extra


@pytest.fixture
def sample_dir_or_none(request):
    try:
        return request.getfixturevalue("sample_dir")
    except pytest.skip.Exception:
        return None


def test_scan_csv_round_trips(run, tmp_path):
    books.write(tmp_path / "a.fb2", books.fb2(title='Say "hi", then\nleave', first="Ann",
                                              last="Lee", series="Tides", index="1.5",
                                              cover=books.tiny_png()))
    books.write(tmp_path / "b.epub", b"junk")
    r = run("scan", "--csv", tmp_path)
    assert r.code == 1
    assert b"\r\n" in r.out
    rows = list(csv.reader(io.StringIO(r.text, newline="")))
    assert rows[0] == ["path", "format", "title", "author", "language", "series",
                       "series_index", "drm", "has_cover", "asin", "error"]
    assert rows[1] == [str(tmp_path / "a.fb2"), "fb2", 'Say "hi", then\nleave', "Ann Lee", "en",
                       "Tides", "1.5", "false", "true", "", ""]
    assert rows[2] == [str(tmp_path / "b.epub")] + [""] * 9 + [
        "bad zip / not a valid EPUB archive"]
    assert len(rows) == 3


def test_scan_table_when_piped_keeps_whole_cells(run, tmp_path):
    long_title = "A very long title " * 12
    books.write(tmp_path / "a.fb2", books.fb2(title=long_title.strip(), first="Ann",
                                              last="Lee", series="Tides", index="2"))
    books.write(tmp_path / "b.epub", b"junk")
    r = run("scan", tmp_path)
    lines = r.text.splitlines()
    assert lines[0].split() == ["FORMAT", "TITLE", "AUTHOR", "SERIES", "INDEX", "DRM", "COVER",
                                "PATH"]
    assert long_title.strip() in lines[1]
    assert lines[1].startswith("fb2     ")
    assert lines[1].endswith(str(tmp_path / "a.fb2"))
    assert lines[2].startswith("error   bad zip / not a valid EPUB archive")
    # Columns line up: every PATH cell starts where the header's does.
    start = lines[0].index("PATH")
    assert all(line[start:].startswith(str(tmp_path)) for line in lines[1:])


def _run_on_terminal(tool, args, columns):
    """Runs the tool with standard output on a terminal of the given width."""
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
    proc = subprocess.Popen([str(tool)] + [str(a) for a in args], stdout=slave,
                            stderr=subprocess.PIPE, env=dict(os.environ, LC_ALL="C.UTF-8"))
    os.close(slave)
    out = b""
    while True:
        try:
            chunk = os.read(master, 65536)
        except OSError:  # EIO: the terminal's other side is closed
            break
        if not chunk:
            break
        out += chunk
    os.close(master)
    proc.wait(timeout=60)
    return out.decode("utf-8").replace("\r\n", "\n")


@pytest.mark.parametrize("columns", [60, 100])
def test_scan_table_fits_the_terminal(tool, tmp_path, columns):
    books.write(tmp_path / "a.fb2", books.fb2(title="Ünïcödé " * 20, first="Ann",
                                              last="Lee " * 10, series="Tides", index="2"))
    books.write(tmp_path / "b.fb2", books.fb2(title="Short", first="Bo", last="Li"))
    text = _run_on_terminal(tool, ["scan", tmp_path], columns)
    lines = text.splitlines()
    assert len(lines) == 3
    assert all(len(line) <= columns for line in lines), lines
    assert "\u2026" in lines[1]  # shortened cells say so
    assert "Short" in lines[2]


def test_scan_without_terminal_writes_no_progress(run, tmp_path):
    d = _mixed_dir(tmp_path / "d", count=30)
    r = run("scan", "--json", d)
    assert r.errtext == "quelvant-ebook: 10 of 30 books could not be read\n"


def test_scan_of_unreadable_book(run, tmp_path):
    if os.geteuid() == 0:
        # root reads any file: make one unreadable by being a directory instead
        (tmp_path / "dir.epub").mkdir()
        expected = "cannot open file: {p} (Is a directory)"
        p = tmp_path / "dir.epub"
    else:
        p = books.write(tmp_path / "locked.epub", b"junk")
        p.chmod(0)
        expected = "cannot open file: {p} (Permission denied)"
    (entry,) = json.loads(run("scan", "--json", tmp_path).out)
    assert entry == {"path": str(p), "error": expected.format(p=p)}


def test_sample_books_scan_cleanly(run, sample_dir):
    r = run("scan", "--json", sample_dir)
    assert r.code == 0, r
    entries = json.loads(r.out)
    assert len(entries) == len(list(sample_dir.iterdir()))
    assert all("error" not in e for e in entries)
    table = run("scan", sample_dir)
    assert table.code == 0 and len(table.out.splitlines()) == len(entries) + 1
    info = run("info", "--json", *sorted(sample_dir.iterdir()))
    assert [json.loads(line)["format"] for line in info.out.splitlines()] == [
        e["format"] for e in entries]
