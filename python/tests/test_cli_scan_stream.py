# SPDX-License-Identifier: MIT
"""scan --jsonl for pipelines, and the table on narrow terminals."""

import json
import unicodedata

import pytest

import books
from test_cli import _mixed_dir, _run_on_terminal


def test_jsonl_is_the_scan_one_entry_per_line(run, tmp_path):
    d = _mixed_dir(tmp_path / "d", count=40)
    whole = run("scan", "-r", "--json", d)
    lines = run("scan", "-r", "-j", "1", "--jsonl", d)
    assert lines.code == whole.code == 1
    assert lines.errtext == whole.errtext == "quelvant-ebook: 14 of 40 books could not be read\n"
    assert lines.out.endswith(b"\n")
    assert [json.loads(line) for line in lines.out.splitlines()] == json.loads(whole.out)
    # Exactly the library's entry texts.
    assert b"[" + b",".join(lines.out.splitlines()) + b"]\n" == whole.out
    assert run("scan", "--jsonl", "-j", "8", d).out == lines.out  # still in path order


def test_jsonl_unordered_has_every_entry_once(run, tmp_path):
    d = _mixed_dir(tmp_path / "d", count=90)
    ordered = run("scan", "--jsonl", "-j", "1", d).out.splitlines()
    unordered = run("scan", "--jsonl", "--unordered", "-j", "8", d).out.splitlines()
    assert sorted(unordered) == sorted(ordered)
    one = run("scan", "--jsonl", "--unordered", "-j", "1", d).out.splitlines()
    assert one == ordered


@pytest.mark.parametrize(
    "args, message",
    [
        (["--jsonl", "--json"], "--json and --jsonl exclude each other"),
        (["--csv", "--jsonl"], "--csv and --jsonl exclude each other"),
        (["--unordered"], "--unordered needs --jsonl"),
    ],
)
def test_jsonl_usage(run, tmp_path, args, message):
    r = run("scan", *args, tmp_path)
    assert r.code == 2 and r.out == b""
    assert r.errtext.startswith(f"quelvant-ebook: {message}\n")


def test_counts_are_grammatical(run, tmp_path):
    books.write(tmp_path / "junk.epub", b"junk")
    r = run("scan", "--json", tmp_path)
    assert r.errtext == "quelvant-ebook: 1 of 1 book could not be read\n"


def columns(line):
    return sum(0 if unicodedata.combining(c) else
               2 if unicodedata.east_asian_width(c) in "WF" else 1 for c in line)


def test_table_at_80_columns_keeps_file_names(tool, tmp_path):
    deep = tmp_path / "a rather long directory name" / "and another level" / "books"
    deep.mkdir(parents=True)
    names = ["Ann Lee - The Deep.fb2", "Bo Li - Up.fb2"]
    books.write(deep / names[0], books.fb2(title="The Deep and Other Stories " * 3,
                                            first="Ann", last="Lee " * 6, series="Tides " * 5,
                                            index="2"))
    books.write(deep / names[1], books.fb2(title="Up", first="Bo", last="Li"))
    lines = _run_on_terminal(tool, ["scan", deep], 80).splitlines()
    assert len(lines) == 3
    assert all(columns(line) <= 80 for line in lines), lines
    for line, name in zip(lines[1:], names):
        # The directory part gave way; the file name is whole.
        assert line.endswith("/" + name) and "\u2026" in line.split("  ")[-1], line


def test_table_cuts_a_long_file_name_in_its_middle(tool, tmp_path):
    name = "A file name far too long to fit in any reasonable column " * 2 + ".fb2"
    books.write(tmp_path / name, books.fb2(title="T"))
    text = _run_on_terminal(tool, ["scan", tmp_path], 80)
    line = text.splitlines()[1]
    assert columns(line) <= 80
    assert line.endswith("column .fb2") and "\u2026" in line
    assert "A file" in line  # its start stays too


def test_wide_characters_take_two_columns(tool, tmp_path):
    books.write(tmp_path / "a.fb2", books.fb2(title="\U0001F680" * 30 + " launch", first="Ann",
                                              last="Lee", series="\u6f22\u5b57" * 10))
    books.write(tmp_path / "b.fb2", books.fb2(title="Short", first="Bo", last="Li"))
    lines = _run_on_terminal(tool, ["scan", tmp_path], 70).splitlines()
    assert len(lines) == 3
    assert all(columns(line) <= 70 for line in lines), lines
    # Columns still line up after the wide cells.
    start = columns(lines[0][:lines[0].index("PATH")])
    for line in lines[1:]:
        cut = next(i for i in range(len(line) + 1) if columns(line[:i]) >= start)
        assert line[cut:].endswith(".fb2") and not line[cut - 1].strip()


def test_jsonl_walks_in_the_order_of_whole_paths(run, tmp_path):
    # "a b" < "a.fb2" < "a/" < "a0": subdirectories interleave with files.
    for rel in ["a b/x.fb2", "a.fb2", "a/x.fb2", "a/y/z.fb2", "a0.fb2", "a-/q.fb2", "b.fb2"]:
        (tmp_path / rel).parent.mkdir(parents=True, exist_ok=True)
        books.write(tmp_path / rel, books.fb2(title=rel))
    whole = json.loads(run("scan", "-r", "--json", tmp_path).out)
    for jobs in ("1", "4"):
        lines = run("scan", "-r", "-j", jobs, "--jsonl", tmp_path).out.splitlines()
        assert [json.loads(line) for line in lines] == whole
    unordered = run("scan", "-r", "-j", "4", "--jsonl", "--unordered", tmp_path).out
    assert sorted(e["path"] for e in map(json.loads, unordered.splitlines())) == \
        [e["path"] for e in whole]
