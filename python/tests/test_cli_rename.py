# SPDX-License-Identifier: MIT
"""quelvant-ebook rename: the plan, applying it without overwriting, undoing it."""

import json
import os

import pytest

import books


def book(directory, name, title, author="Ann Lee", series="", index=""):
    first, _, last = author.partition(" ")
    return books.write(directory / name, books.fb2(title=title, first=first, last=last,
                                                   series=series, index=index))


def names(directory):
    return sorted(p.name for p in directory.iterdir())


def test_plan_lists_only_changes_and_touches_nothing(run, tmp_path):
    book(tmp_path, "a.fb2", "The Deep", series="Tides", index="2")
    book(tmp_path, "Ann Lee - Up.fb2", "Up")  # already tidy
    before = names(tmp_path)
    r = run("rename", tmp_path)
    assert r.code == 0 and r.err == b""
    assert r.text == f"{tmp_path}/a.fb2 -> {tmp_path}/Ann Lee - Tides #2 - The Deep.fb2\n"
    assert names(tmp_path) == before


def test_apply_with_undo_log_and_undo(run, tmp_path):
    d = tmp_path / "books"
    d.mkdir()
    a = book(d, "a.fb2", "The Deep")
    b = book(d, "b.fb2", "Up", author="Bo Li")
    data = {p.name: p.read_bytes() for p in (a, b)}
    log = tmp_path / "undo.json"
    r = run("rename", "--apply", "--undo-log", log, "books", cwd=tmp_path)
    assert r.code == 0, r
    assert r.text == ("books/a.fb2 -> books/Ann Lee - The Deep.fb2\n"
                      "books/b.fb2 -> books/Bo Li - Up.fb2\n")
    assert names(d) == ["Ann Lee - The Deep.fb2", "Bo Li - Up.fb2"]
    assert (d / "Ann Lee - The Deep.fb2").read_bytes() == data["a.fb2"]
    # Absolute paths: the log can be undone from anywhere.
    assert json.loads(log.read_text()) == {"renamed": [
        {"from": str(d / "a.fb2"), "to": str(d / "Ann Lee - The Deep.fb2")},
        {"from": str(d / "b.fb2"), "to": str(d / "Bo Li - Up.fb2")},
    ]}
    u = run("rename", "--undo", log, cwd="/")
    assert u.code == 0, u
    assert u.text == (f"{d}/Bo Li - Up.fb2 -> {d}/b.fb2\n"
                      f"{d}/Ann Lee - The Deep.fb2 -> {d}/a.fb2\n")
    assert names(d) == ["a.fb2", "b.fb2"]
    assert {p.name: p.read_bytes() for p in d.iterdir()} == data


def test_names_colliding_within_the_plan_are_numbered(run, tmp_path):
    book(tmp_path, "x.fb2", "Twin")
    book(tmp_path, "y.fb2", "Twin")
    r = run("rename", "--apply", tmp_path)
    assert r.code == 0, r
    assert names(tmp_path) == ["Ann Lee - Twin (2).fb2", "Ann Lee - Twin.fb2"]


@pytest.mark.parametrize("fallback", [False, True], ids=["renameat2", "link-unlink"])
def test_existing_target_is_skipped_and_the_rest_goes_on(run, tmp_path, fallback):
    a = book(tmp_path, "a.fb2", "The Deep")
    b = book(tmp_path, "b.fb2", "Other")
    taken = books.write(tmp_path / "Ann Lee - The Deep.fb2", b"someone else's file")
    env = {"QUELVANT_EBOOK_NO_RENAMEAT2": "1"} if fallback else None
    # Only a and b are planned; the taken name is not in the plan.
    r = run("rename", "--apply", a, b, env=env)
    assert r.code == 1
    assert r.text == f"{b} -> {tmp_path}/Ann Lee - Other.fb2\n"
    assert r.errtext == f"quelvant-ebook: {a}: not renamed: {taken} exists\n"
    assert taken.read_bytes() == b"someone else's file"
    assert names(tmp_path) == ["Ann Lee - Other.fb2", "Ann Lee - The Deep.fb2", "a.fb2"]


def test_unreadable_book_is_left_alone(run, tmp_path):
    book(tmp_path, "good.fb2", "Fine")
    junk = books.write(tmp_path / "junk.epub", b"junk")
    r = run("rename", "--apply", tmp_path)
    assert r.code == 1
    assert r.errtext == (f"quelvant-ebook: {junk}: bad zip / not a valid EPUB archive; "
                         "left alone\n")
    assert names(tmp_path) == ["Ann Lee - Fine.fb2", "junk.epub"]


def test_book_without_title_or_author_is_left_alone(run, tmp_path):
    nameless = books.write(tmp_path / "keep-my-name.fb2", books.fb2())
    r = run("rename", "--apply", tmp_path)
    assert r.code == 0 and r.out == b""
    assert r.errtext == (f"quelvant-ebook: {nameless}: no title or author to name it by; "
                         "left alone\n")
    assert names(tmp_path) == ["keep-my-name.fb2"]


def test_non_utf8_name_is_left_alone(run, tmp_path):
    raw = os.path.join(os.fsencode(tmp_path), b"caf\xe9.fb2")
    with open(raw, "wb") as f:
        f.write(books.fb2(title="Cafe"))
    r = run("rename", "--apply", tmp_path)
    assert r.code == 1 and r.out == b""
    assert r.err == (b"quelvant-ebook: " + raw +
                     b": name or metadata is not valid UTF-8; left alone\n")
    assert os.path.exists(raw)


def test_chain_of_renames_goes_through(run, tmp_path):
    # One's book wants Two's name, which Two's book gives up for Three.
    one = book(tmp_path, "Ann Lee - One.fb2", "Two")
    two = book(tmp_path, "Ann Lee - Two.fb2", "Three")
    data = {one.read_bytes(): "Ann Lee - Two.fb2", two.read_bytes(): "Ann Lee - Three.fb2"}
    r = run("rename", "--apply", tmp_path)
    assert r.code == 0, r
    assert r.text.splitlines() == [f"{two} -> {tmp_path}/Ann Lee - Three.fb2",
                                   f"{one} -> {two}"]
    for content, name in data.items():
        assert (tmp_path / name).read_bytes() == content


def test_swap_cycle_is_skipped_whole(run, tmp_path):
    a = book(tmp_path, "Ann Lee - One.fb2", "Two")
    b = book(tmp_path, "Ann Lee - Two.fb2", "One")
    before = {p.name: p.read_bytes() for p in tmp_path.iterdir()}
    r = run("rename", "--apply", tmp_path)
    assert r.code == 1 and r.out == b""
    assert sorted(r.errtext.splitlines()) == [
        f"quelvant-ebook: {a}: not renamed: {b} exists",
        f"quelvant-ebook: {b}: not renamed: {a} exists",
    ]
    assert {p.name: p.read_bytes() for p in tmp_path.iterdir()} == before


def test_template_and_directories_planned_apart(run, tmp_path):
    for sub in ("one", "two"):
        (tmp_path / sub).mkdir()
        book(tmp_path / sub, "x.fb2", "Same", series="S", index="3")
    r = run("rename", "-r", "--template", "{series} {idx} - {title}", tmp_path)
    # Same name in two directories: no collision number.
    assert r.text.splitlines() == [
        f"{tmp_path}/one/x.fb2 -> {tmp_path}/one/S 3 - Same.fb2",
        f"{tmp_path}/two/x.fb2 -> {tmp_path}/two/S 3 - Same.fb2",
    ]
    assert run("rename", tmp_path).out == b""  # without -r there is nothing to plan


def test_plan_is_the_same_for_any_jobs(run, tmp_path):
    for i in range(40):
        book(tmp_path, f"b{i:02}.fb2", f"Title {i % 7}", author=f"Au Thor{i % 3}")
    one = run("rename", "-j", "1", tmp_path)
    eight = run("rename", "-j", "8", tmp_path)
    assert one.code == eight.code == 0
    assert one.out == eight.out
    assert len(one.out.splitlines()) == 40
    assert b"(2)" in one.out


def test_undo_log_is_never_overwritten(run, tmp_path):
    a = book(tmp_path, "a.fb2", "Kept")
    log = books.write(tmp_path / "log.json", b"old log")
    r = run("rename", "--apply", "--undo-log", log, a)
    assert r.code == 1 and r.out == b""
    assert r.errtext == f"quelvant-ebook: {log}: cannot create undo log (File exists)\n"
    assert log.read_bytes() == b"old log"
    assert a.exists()


def test_undo_skips_taken_names_and_reads_cut_logs(run, tmp_path):
    a = book(tmp_path, "new-a.fb2", "A")
    b = book(tmp_path, "new-b.fb2", "B")
    # The log of a run that was stopped before it could close its brackets.
    log = tmp_path / "log.json"
    log.write_text('{"renamed":[\n'
                   f'{{"from":"{tmp_path}/old-a.fb2","to":"{a}"}},\n'
                   f'{{"from":"{tmp_path}/old-b.fb2","to":"{b}"}}')
    taken = books.write(tmp_path / "old-b.fb2", b"new file here")
    r = run("rename", "--undo", log)
    assert r.code == 1
    assert r.text == f"{a} -> {tmp_path}/old-a.fb2\n"
    assert r.errtext == f"quelvant-ebook: {b}: not renamed: {taken} exists\n"
    assert taken.read_bytes() == b"new file here"
    assert names(tmp_path) == ["log.json", "new-b.fb2", "old-a.fb2", "old-b.fb2"]


@pytest.mark.parametrize(
    "content, message",
    [
        (b"not json", "not an undo log (invalid JSON)"),
        (b'{"other":[]}', 'not an undo log (no "renamed" array)'),
        (b'{"renamed":[{"from":"a"}]}', 'not an undo log (an entry lacks "from" or "to")'),
    ],
)
def test_bad_undo_logs(run, tmp_path, content, message):
    log = books.write(tmp_path / "log.json", content)
    r = run("rename", "--undo", log)
    assert r.code == 1 and r.out == b""
    assert r.errtext == f"quelvant-ebook: {log}: {message}\n"


def test_missing_operand_is_reported(run, tmp_path):
    a = book(tmp_path, "a.fb2", "Here")
    r = run("rename", tmp_path / "nope.fb2", a)
    assert r.code == 1
    assert r.text == f"{a} -> {tmp_path}/Ann Lee - Here.fb2\n"
    assert r.errtext == (f"quelvant-ebook: {tmp_path}/nope.fb2: cannot open file "
                         "(No such file or directory)\n")


def test_sample_books_plan(run, sample_dir, tmp_path):
    for p in sample_dir.iterdir():
        (tmp_path / p.name).write_bytes(p.read_bytes())
    r = run("rename", tmp_path)
    assert r.code == 0, r
    for line in r.text.splitlines():
        src, dst = line.split(" -> ")
        assert os.path.dirname(src) == os.path.dirname(dst) == str(tmp_path)
    applied = run("rename", "--apply", tmp_path)
    assert applied.code == 0 and applied.out == r.out
    assert run("rename", tmp_path).out == b""  # tidy now

