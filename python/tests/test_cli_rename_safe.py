# SPDX-License-Identifier: MIT
"""rename: safe to repeat, and its dry run says exactly what --apply does."""

import json
import os

import pytest

import books


def book(directory, name, title, author="Ann Lee", drm=False):
    first, _, last = author.partition(" ")
    return books.write(directory / name, books.fb2(title=title, first=first, last=last,
                                                   drm=drm))


def names(directory):
    return sorted(p.name for p in directory.iterdir())


def contents(directory):
    return {p.name: p.read_bytes() for p in directory.iterdir()}


def test_apply_twice_proposes_nothing_the_second_time(run, tmp_path):
    # Three books of one name: after the first run "X (2)" sorts before "X",
    # which the plan alone would swap on the next run.
    for name in ("c.fb2", "a.fb2", "b.fb2"):
        book(tmp_path, name, "Twin")
    book(tmp_path, "d.fb2", "Other")
    first = run("rename", "--apply", tmp_path)
    assert first.code == 0 and first.err == b"", first
    after = contents(tmp_path)
    assert sorted(after) == ["Ann Lee - Other.fb2", "Ann Lee - Twin (2).fb2",
                             "Ann Lee - Twin (3).fb2", "Ann Lee - Twin.fb2"]
    again = run("rename", tmp_path)
    assert (again.code, again.out, again.err) == (0, b"", b"")
    applied = run("rename", "--apply", tmp_path)
    assert (applied.code, applied.out, applied.err) == (0, b"", b"")
    assert contents(tmp_path) == after


def test_numbered_names_are_kept_and_numbers_stable(run, tmp_path):
    third = book(tmp_path, "Ann Lee - Twin (3).fb2", "Twin")
    book(tmp_path, "x.fb2", "Twin")
    r = run("rename", "--apply", tmp_path)
    assert r.code == 0, r
    assert r.text == f"{tmp_path}/x.fb2 -> {tmp_path}/Ann Lee - Twin.fb2\n"
    book(tmp_path, "y.fb2", "Twin")
    r = run("rename", "--apply", tmp_path)
    assert r.text == f"{tmp_path}/y.fb2 -> {tmp_path}/Ann Lee - Twin (2).fb2\n"
    assert third.exists()
    assert run("rename", tmp_path).out == b""


def _scenario(directory, kind):
    """Directories whose plan meets the file system in a particular way."""
    if kind == "outside":  # a target taken by a file the plan leaves alone
        book(directory, "a.fb2", "The Deep")
        books.write(directory / "Ann Lee - The Deep.fb2", b"not a book")
        book(directory, "b.fb2", "Other")
    elif kind == "chain":
        book(directory, "Ann Lee - One.fb2", "Two")
        book(directory, "Ann Lee - Two.fb2", "Three")
    elif kind == "cycle":
        book(directory, "Ann Lee - One.fb2", "Two")
        book(directory, "Ann Lee - Two.fb2", "One")
    elif kind == "skipped":
        book(directory, "locked.fb2", "Secret", drm=True)
        books.write(directory / "nameless.fb2", books.fb2())
        book(directory, "c.fb2", "Fine")
    elif kind == "case":
        book(directory, "ann lee - the deep.fb2", "The Deep")
        book(directory, "b.fb2", "THE DEEP")


@pytest.mark.parametrize("portable", [False, True], ids=["plain", "portable"])
@pytest.mark.parametrize("kind", ["outside", "chain", "cycle", "skipped", "case"])
def test_dry_run_is_exactly_what_apply_does(run, tmp_path, kind, portable):
    dry_dir, real_dir = tmp_path / "dry", tmp_path / "real"
    for d in (dry_dir, real_dir):
        d.mkdir()
        _scenario(d, kind)
    extra = ["--portable"] if portable else []
    dry = run("rename", *extra, ".", cwd=dry_dir)
    applied = run("rename", *extra, "--apply", ".", cwd=real_dir)
    assert (dry.code, dry.out, dry.err) == (applied.code, applied.out, applied.err)
    # The directory ends up as the lines say, step by step.
    expected = set(names(dry_dir))
    for line in applied.text.splitlines():
        src, dst = (os.path.basename(p) for p in line.split(" -> "))
        expected.remove(src)
        expected.add(dst)
    assert set(names(real_dir)) == expected


def test_target_outside_the_plan_is_a_conflict_in_the_dry_run(run, tmp_path):
    _scenario(tmp_path, "outside")
    r = run("rename", ".", cwd=tmp_path)
    assert r.code == 1
    assert r.text == "./b.fb2 -> ./Ann Lee - Other.fb2\n"
    assert r.errtext.splitlines() == [
        "quelvant-ebook: ./Ann Lee - The Deep.fb2: no title or author to name it by; left alone",
        "quelvant-ebook: ./a.fb2: not renamed: ./Ann Lee - The Deep.fb2 exists",
    ]


def test_skipped_books_say_why_and_are_no_failure(run, tmp_path):
    _scenario(tmp_path, "skipped")
    r = run("rename", "--apply", ".", cwd=tmp_path)
    assert r.code == 0, r
    assert r.text == "./c.fb2 -> ./Ann Lee - Fine.fb2\n"
    assert r.errtext.splitlines() == [
        "quelvant-ebook: ./locked.fb2: DRM-protected; left alone",
        "quelvant-ebook: ./nameless.fb2: no title or author to name it by; left alone",
    ]
    assert names(tmp_path) == ["Ann Lee - Fine.fb2", "locked.fb2", "nameless.fb2"]


def test_case_only_collisions_with_portable(run, tmp_path):
    upper = book(tmp_path, "A.EPUB.fb2", "The Deep")
    lower = book(tmp_path, "a.epub.fb2", "THE DEEP")
    data = {upper.read_bytes(): "upper", lower.read_bytes(): "lower"}
    plain = run("rename", tmp_path)
    # Where case counts, the two names differ.
    assert plain.text == (f"{upper} -> {tmp_path}/Ann Lee - The Deep.fb2\n"
                          f"{lower} -> {tmp_path}/Ann Lee - THE DEEP.fb2\n")
    portable = run("rename", "--portable", "--apply", tmp_path)
    assert portable.code == 0, portable
    assert portable.text == (f"{upper} -> {tmp_path}/Ann Lee - The Deep.fb2\n"
                             f"{lower} -> {tmp_path}/Ann Lee - THE DEEP (2).fb2\n")
    assert {(tmp_path / "Ann Lee - The Deep.fb2").read_bytes(),
            (tmp_path / "Ann Lee - THE DEEP (2).fb2").read_bytes()} == set(data)
    assert run("rename", "--portable", tmp_path).out == b""


def test_extensions_differing_in_case_collide_with_portable(run, tmp_path):
    a = books.write(tmp_path / "a.FB2", books.fb2(title="Deep", first="Ann", last="Lee"))
    b = books.write(tmp_path / "b.fb2", books.fb2(title="Deep", first="Ann", last="Lee"))
    assert run("rename", tmp_path).text == (f"{a} -> {tmp_path}/Ann Lee - Deep.FB2\n"
                                            f"{b} -> {tmp_path}/Ann Lee - Deep.fb2\n")
    assert run("rename", "--portable", tmp_path).text == (
        f"{a} -> {tmp_path}/Ann Lee - Deep.FB2\n"
        f"{b} -> {tmp_path}/Ann Lee - Deep (2).fb2\n")


def test_case_only_rename_with_portable_goes_through_a_middle_name(run, tmp_path):
    old = book(tmp_path, "ann lee - the deep.fb2", "The Deep")
    data = old.read_bytes()
    log = tmp_path.parent / f"{tmp_path.name}-undo.json"
    r = run("rename", "--portable", "--apply", "--undo-log", log, tmp_path)
    assert r.code == 0, r
    assert r.text == f"{old} -> {tmp_path}/Ann Lee - The Deep.fb2\n"
    assert names(tmp_path) == ["Ann Lee - The Deep.fb2"]
    (entry,) = json.loads(log.read_text())["renamed"]
    assert os.path.dirname(entry["via"]) == str(tmp_path)
    u = run("rename", "--undo", log)
    assert u.code == 0, u
    assert names(tmp_path) == ["ann lee - the deep.fb2"]
    assert old.read_bytes() == data


def test_portable_names_are_valid_on_fat(run, tmp_path):
    odd = books.write(tmp_path / "x.e:p?ub.", books.fb2(title="Deep", first="Ann", last="Lee"))
    r = run("rename", "--portable", odd)
    assert r.code == 0, r
    target = r.text.split(" -> ")[1].strip()
    name = os.path.basename(target)
    assert not set(name) & set(':*?"<>|\\') and not name.endswith((".", " "))
    assert len(name.encode()) < 255


def test_undo_names_the_file_that_is_missing(run, tmp_path):
    log = tmp_path / "log.json"
    gone_to, gone_from = tmp_path / "new.fb2", tmp_path / "old.fb2"
    log.write_text(json.dumps({"renamed": [{"from": str(gone_from), "to": str(gone_to)}]}))
    r = run("rename", "--undo", log)
    assert r.code == 1
    assert r.errtext == (f"quelvant-ebook: {gone_to}: not restored to {gone_from} "
                         "(No such file or directory)\n")


def test_help_states_the_exit_statuses(run):
    text = run("rename", "--help").text
    assert ("Exit status: 0 when every proposed rename was done (or, without --apply,\n"
            "can be done; books left alone by choice are no failure); 1 when a rename\n"
            "failed or would fail, or a book could not be read; 2 for a usage error.\n") in text
    assert "--portable" in text and "numbered form" in text


def test_undo_passes_over_steps_that_were_not_taken(run, tmp_path):
    # A rename logged, then failed: a file that came to its target later is
    # someone else's and stays where it is.
    later = books.write(tmp_path / "new.fb2", b"came later")
    done_to = books.write(tmp_path / "b-new.fb2", b"moved book")
    log = tmp_path / "log.json"
    log.write_text('{"renamed":[\n'
                   f'{{"from":"{tmp_path}/b.fb2","to":"{done_to}"}},\n'
                   f'{{"from":"{tmp_path}/old.fb2","to":"{later}"}},\n'
                   f'{{"from":"{tmp_path}/old.fb2","to":"{later}","not_taken":true}}')
    r = run("rename", "--undo", log)
    assert r.code == 0, r
    assert r.text == f"{done_to} -> {tmp_path}/b.fb2\n"
    assert names(tmp_path) == ["b.fb2", "log.json", "new.fb2"]
