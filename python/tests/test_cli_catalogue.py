# SPDX-License-Identifier: MIT
"""The catalogue commands end to end: index, dupes and query over generated
collections, read back through the tool and through SQLite itself."""

import hashlib
import json
import os
import random
import shutil
import signal
import sqlite3
import subprocess
import time

import pytest

from conftest import BUILD

MAKE_COLLECTION = BUILD / "make_collection"


def make_collection(out, *args):
    if not MAKE_COLLECTION.exists():
        pytest.fail(f"{MAKE_COLLECTION} is missing: build the tree first")
    subprocess.run([str(MAKE_COLLECTION), str(out), *args], check=True, timeout=300)
    return out


@pytest.fixture(scope="module")
def planted(tmp_path_factory):
    return make_collection(tmp_path_factory.mktemp("planted"), "--planted")


def koreader_partial_md5(data):
    """KOReader's document id, from the description of it: MD5 over 1 KiB
    samples at 0 and at 1024 << 2i for i = 0..10, stopping at the first
    offset at or past the end; a sample cut by the end gives what is there."""
    md5 = hashlib.md5()
    for offset in [0] + [1024 << (2 * i) for i in range(11)]:
        if offset >= len(data):
            break
        md5.update(data[offset:offset + 1024])
    return md5.hexdigest()


def books(db, live=True):
    """path -> (id, gone) of the books table, read with SQLite directly."""
    with sqlite3.connect(db) as con:
        rows = con.execute("SELECT path, id, gone FROM books").fetchall()
    return {p: (i, g) for p, i, g in rows if not (live and g)}


def summary(result):
    """The counts of index's summary line."""
    words = result.text.replace(",", "").split()
    return {words[i + 1]: int(words[i]) for i in range(2, len(words) - 1, 2)}


def query_json(run, db, *args):
    r = run("query", "--db", db, "--json", *args)
    assert r.code == 0, r
    return json.loads(r.out)


# --- fingerprints ------------------------------------------------------------


SIZES = [0, 1, 1023, 1024, 1025, 2048, 4096 + 512, 16384 + 1024, 65536 + 7,
         262144 + 1024, 1048576 + 1024, (4 << 20) + 100]


def test_fingerprints_match_independent_digests(run, tmp_path):
    rng = random.Random(19)
    files = {}
    for size in SIZES:
        data = bytes(rng.getrandbits(8) for _ in range(min(size, 4096))) * (size // 4096 + 1)
        data = data[:size]
        path = tmp_path / "books" / f"f{size:08d}.epub"
        path.parent.mkdir(exist_ok=True)
        path.write_bytes(data)
        files[str(path)] = data
    db = tmp_path / "cat.db"
    r = run("index", "--db", db, tmp_path / "books")
    assert r.code == 1  # none of them is a readable book
    rows = query_json(run, db)
    assert len(rows) == len(SIZES)
    for row in rows:
        data = files[row["path"]]
        assert row["size"] == len(data)
        assert row["sha256"] == hashlib.sha256(data).hexdigest(), row["path"]
        assert row["partial_md5"] == koreader_partial_md5(data), row["path"]
        assert row["record"] is None and row["error"]


# --- index and rescans -------------------------------------------------------


def test_first_index_records_every_book_with_its_record(run, tmp_path):
    col = make_collection(tmp_path / "col", "--books", "40")
    db = tmp_path / "cat.db"
    r = run("index", "-r", "-j", "4", "--db", db, col)
    assert r.code == 0, r
    assert summary(r) == {"added": 40, "changed": 0, "moved": 0, "gone": 0, "unchanged": 0}
    rows = query_json(run, db)
    assert len(rows) == 40
    for row in rows:
        path = row["path"]
        st = os.stat(path)
        assert (row["size"], row["mtime_ns"]) == (st.st_size, st.st_mtime_ns)
        assert row["record"]["schema"] == 1
        assert row["record"]["title"] == row["title"]
        assert row["authors"] == row["record"]["authors"]
        assert row["format"] == path.rsplit(".", 1)[1]
    with sqlite3.connect(db) as con:
        assert con.execute("PRAGMA integrity_check").fetchone() == ("ok",)
        assert con.execute("PRAGMA user_version").fetchone() == (1,)
        finished = con.execute("SELECT finished_ns IS NOT NULL, added FROM runs").fetchall()
    assert finished == [(1, 40)]


def test_rescan_reads_only_what_changed_and_keeps_identities(run, tmp_path):
    col = make_collection(tmp_path / "col", "--books", "40")
    extra = make_collection(tmp_path / "extra", "--books", "44")
    db = tmp_path / "cat.db"
    assert run("index", "-r", "--db", db, col).code == 0
    before = books(db)
    r = run("index", "-r", "--db", db, col)
    assert summary(r)["unchanged"] == 40 and summary(r)["added"] == 0

    d0, d1 = col / "d0000", col / "extra-dir"
    d1.mkdir()
    for name in ["book-000040.epub", "book-000041.fb2"]:  # added
        shutil.copy(extra / "d0000" / name, d1 / name)
    changed = d0 / "book-000002.mobi"  # changed in place: another book's bytes
    changed.write_bytes((extra / "d0000" / "book-000042.mobi").read_bytes())
    renamed = d0 / "book-000003.azw3"
    os.rename(renamed, d0 / "renamed.azw3")
    moved = d0 / "book-000004.epub"  # across folders
    os.rename(moved, d1 / "book-000004.epub")
    copied_away = d0 / "book-000005.fb2"  # a new inode: known by its SHA-256
    shutil.copy(copied_away, d1 / "new-name.fb2")
    copied_away.unlink()
    deleted = d0 / "book-000006.mobi"
    deleted.unlink()

    r = run("index", "-r", "--db", db, col)
    assert r.code == 0, r
    assert summary(r) == {"added": 2, "changed": 1, "moved": 3, "gone": 1, "unchanged": 35}
    after = books(db)
    assert after[str(changed)] == before[str(changed)]
    assert after[str(d0 / "renamed.azw3")] == before[str(renamed)]
    assert after[str(d1 / "book-000004.epub")] == before[str(moved)]
    assert after[str(d1 / "new-name.fb2")] == before[str(copied_away)]
    assert str(deleted) not in after
    assert books(db, live=False)[str(deleted)] == (before[str(deleted)][0], 1)
    assert len(after) == 41
    rows = {row["path"]: row for row in query_json(run, db)}
    assert rows[str(changed)]["title"] == "Volume 42 of the Archive"

    r = run("index", "-r", "--db", db, col)
    assert summary(r) == {"added": 0, "changed": 0, "moved": 0, "gone": 0, "unchanged": 41}


def test_rescan_trusts_size_mtime_and_inode_without_reading(run, tmp_path):
    col = make_collection(tmp_path / "col", "--books", "4")
    db = tmp_path / "cat.db"
    run("index", "-r", "--db", db, col)
    book = col / "d0000" / "book-000000.epub"
    [before] = [r for r in query_json(run, db) if r["path"] == str(book)]
    st = book.stat()
    with open(book, "r+b") as f:  # same inode, same size
        f.seek(st.st_size - 1)
        f.write(b"\xff")
    os.utime(book, ns=(st.st_atime_ns, st.st_mtime_ns))
    r = run("index", "-r", "--db", db, col)
    assert summary(r)["unchanged"] == 4
    [after] = [r for r in query_json(run, db) if r["path"] == str(book)]
    assert after["sha256"] == before["sha256"] != hashlib.sha256(book.read_bytes()).hexdigest()
    os.utime(book, ns=(st.st_atime_ns, st.st_mtime_ns + 1))
    r = run("index", "-r", "--db", db, col)
    assert summary(r)["changed"] == 1
    [after] = [r for r in query_json(run, db) if r["path"] == str(book)]
    assert after["sha256"] == hashlib.sha256(book.read_bytes()).hexdigest()


def test_a_book_that_comes_back_takes_its_old_identity(run, tmp_path):
    col = make_collection(tmp_path / "col", "--books", "8")
    db = tmp_path / "cat.db"
    run("index", "-r", "--db", db, col)
    book = col / "d0000" / "book-000001.fb2"
    ident = books(db)[str(book)][0]
    data = book.read_bytes()
    book.unlink()
    assert summary(run("index", "-r", "--db", db, col))["gone"] == 1
    (col / "d0000" / "back.fb2").write_bytes(data)
    r = run("index", "-r", "--db", db, col)
    assert summary(r)["moved"] == 1
    assert books(db)[str(col / "d0000" / "back.fb2")] == (ident, 0)


def test_rescan_of_one_directory_leaves_other_books_alone(run, tmp_path):
    col = make_collection(tmp_path / "col", "--books", "250")
    db = tmp_path / "cat.db"
    run("index", "-r", "--db", db, col)
    (col / "d0001" / "book-000100.epub").unlink()
    r = run("index", "--db", db, col / "d0002")  # not recursive, another folder
    assert summary(r) == {"added": 0, "changed": 0, "moved": 0, "gone": 0, "unchanged": 50}
    assert len(books(db)) == 250
    assert summary(run("index", "-r", "--db", db, col))["gone"] == 1


def test_books_of_a_directory_that_cannot_be_read_are_not_gone(run, tmp_path):
    col = make_collection(tmp_path / "col", "--books", "8")
    db = tmp_path / "cat.db"
    run("index", "-r", "--db", db, col)
    os.rename(col, tmp_path / "unmounted")
    r = run("index", "-r", "--db", db, col)
    assert r.code == 1 and "cannot open dir" in r.errtext
    assert summary(r)["gone"] == 0 and len(books(db)) == 8


def test_an_unreadable_book_is_catalogued_with_its_error(run, tmp_path):
    (tmp_path / "books").mkdir()
    (tmp_path / "books" / "broken.epub").write_bytes(b"PK\x03\x04 not really")
    db = tmp_path / "cat.db"
    r = run("index", "--db", db, tmp_path / "books")
    assert r.code == 1 and "broken.epub" in r.errtext
    [row] = query_json(run, db)
    assert row["error"] and row["record"] is None and row["format"] is None
    r = run("index", "--db", db, tmp_path / "books")
    assert r.code == 0 and summary(r)["unchanged"] == 1


def test_kill_during_index_then_a_clean_rescan(run, tool, tmp_path):
    col = make_collection(tmp_path / "col", "--books", "12000")
    db = tmp_path / "cat.db"
    for attempt in range(5):
        for leftover in tmp_path.glob("cat.db*"):
            leftover.unlink()
        proc = subprocess.Popen([str(tool), "index", "-r", "-j", "1", "--db", str(db), str(col)],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        committed = 0
        deadline = time.monotonic() + 60
        while proc.poll() is None and committed == 0 and time.monotonic() < deadline:
            time.sleep(0.002)
            try:
                with sqlite3.connect(f"file:{db}?mode=ro", uri=True, timeout=0.1) as con:
                    committed = con.execute("SELECT count(*) FROM books").fetchone()[0]
            except sqlite3.Error:
                pass  # not made yet, or the schema is being written
        proc.send_signal(signal.SIGKILL)
        if proc.wait() == -signal.SIGKILL:
            break
    else:
        pytest.fail("every index finished before it could be killed")

    with sqlite3.connect(db) as con:
        assert con.execute("PRAGMA integrity_check").fetchone() == ("ok",)
        kept = con.execute("SELECT count(*) FROM books").fetchone()[0]
        unfinished = con.execute("SELECT count(*) FROM runs WHERE finished_ns IS NULL").fetchone()
        authors = con.execute("SELECT count(DISTINCT book_id) FROM authors").fetchone()[0]
    assert 0 < kept < 12000 and unfinished == (1,)
    assert authors == kept  # each batch whole: a book never without its authors
    r = run("index", "-r", "--db", db, col)
    assert r.code == 0, r
    assert summary(r) == {"added": 12000 - kept, "changed": 0, "moved": 0, "gone": 0,
                          "unchanged": kept}
    assert len(books(db)) == 12000
    r = run("index", "-r", "--db", db, col)
    assert summary(r)["unchanged"] == 12000


def test_a_second_index_of_the_same_catalogue_is_refused(run, tmp_path):
    import fcntl

    (tmp_path / "books").mkdir()
    db = tmp_path / "cat.db"
    with open(db, "ab") as held:
        fcntl.flock(held, fcntl.LOCK_EX)
        r = run("index", "--db", db, tmp_path / "books")
    assert r.code == 1 and "is being indexed by another process" in r.errtext


# --- dupes ---------------------------------------------------------------------


def dupes(run, db, *args):
    r = run("dupes", "--db", db, "--json", *args)
    assert r.code == 0, r
    groups = json.loads(r.out)
    root = str(db.parent / "planted") + "/"
    return {
        (g["by"], frozenset(b["path"].removeprefix(root) for b in g["books"])):
        g["keep"].removeprefix(root)
        for g in groups
    }


@pytest.fixture(scope="module")
def planted_db(planted, tool, tmp_path_factory):
    db = tmp_path_factory.mktemp("db") / "cat.db"
    os.symlink(planted, db.parent / "planted")
    r = subprocess.run([str(tool), "index", "-r", "--db", str(db), str(db.parent / "planted")],
                       capture_output=True, timeout=120)
    assert r.returncode == 0, r
    return db


EXPECTED_GROUPS = {
    ("content", frozenset({"content/original.epub", "content/copy-of-original.epub"})):
        "content/copy-of-original.epub",
    ("isbn", frozenset({"edition/isbn13.epub", "edition/isbn10.fb2"})): "edition/isbn13.epub",
    ("isbn", frozenset({"edition/asin.mobi", "edition/asin.azw3"})): "edition/asin.azw3",
    # the copy also carries the book's UUID
    ("isbn", frozenset({"content/original.epub", "content/copy-of-original.epub"})):
        "content/copy-of-original.epub",
    ("title-author", frozenset({"work/hobbit.epub", "work/hobbit.fb2", "work/hobbit.mobi"})):
        "work/hobbit.epub",
    ("title-author",
     frozenset({"work/miserables.epub", "work/miserables-large.epub", "work/miserables.azw3"})):
        "work/miserables-large.epub",
    ("title-author", frozenset({"content/original.epub", "content/copy-of-original.epub"})):
        "content/copy-of-original.epub",
}


def test_dupes_finds_every_planted_group_and_nothing_else(run, planted_db):
    assert dupes(run, planted_db) == EXPECTED_GROUPS


@pytest.mark.parametrize("kind", ["content", "isbn", "title-author"])
def test_dupes_by_one_kind(run, planted_db, kind):
    expected = {k: v for k, v in EXPECTED_GROUPS.items() if k[0] == kind}
    assert dupes(run, planted_db, "--by", kind) == expected


def test_dupes_keep_rule_prefers_epub_then_the_largest(run, planted_db):
    r = run("dupes", "--db", planted_db, "--json", "--by", "title-author")
    for group in json.loads(r.out):
        members = group["books"]
        keep = [b for b in members if b["keep"]]
        assert len(keep) == 1 and keep[0]["path"] == group["keep"] == members[0]["path"]
        epubs = [b for b in members if b["format"] == "epub"]
        assert keep[0] in epubs
        assert keep[0]["size"] == max(b["size"] for b in epubs)
    # hobbit.mobi is the largest file of its group, yet the EPUB is kept
    sizes = {b["path"].rsplit("/", 1)[1]: b["size"] for g in json.loads(r.out)
             for b in g["books"]}
    assert sizes["hobbit.mobi"] > sizes["hobbit.epub"]


def test_dupes_text_names_the_kind_and_the_book_to_keep(run, planted_db):
    r = run("dupes", "--db", planted_db, "--by", "isbn")
    assert r.code == 0
    assert "isbn isbn:9780306406157\n" in r.text
    assert "keep  epub" in r.text and "edition/isbn10.fb2" in r.text


def test_dupes_deletes_nothing(run, planted, planted_db):
    before = sorted(p for p in planted.rglob("*"))
    run("dupes", "--db", planted_db)
    assert sorted(p for p in planted.rglob("*")) == before


def test_gone_books_are_no_duplicates(run, tmp_path):
    col = make_collection(tmp_path / "planted", "--planted")
    db = tmp_path / "cat.db"
    run("index", "-r", "--db", db, col)
    (col / "content" / "copy-of-original.epub").unlink()
    run("index", "-r", "--db", db, col)
    assert not any(k[0] == "content" for k in dupes(run, db))


# --- query ---------------------------------------------------------------------


@pytest.fixture(scope="module")
def mixed_db(planted, sample_dir, tool, tmp_path_factory):
    db = tmp_path_factory.mktemp("mixed") / "cat.db"
    r = subprocess.run([str(tool), "index", "-r", "--db", str(db), str(planted), str(sample_dir)],
                       capture_output=True, timeout=120)
    assert r.returncode == 0, r
    return db


@pytest.mark.parametrize("args, expected", [
    (["--author", "tolkien"], {"hobbit.epub", "hobbit.fb2", "hobbit.mobi",
                               "hobbit-other-author.epub", "hobbit-2.epub", "hobbits.fb2"}),
    (["--author", "Tolkien, J.R.R."], {"hobbit.epub", "hobbit.fb2", "hobbit.mobi",
                                       "hobbit-2.epub", "hobbits.fb2"}),
    (["--author", "AURELIE"], {"epub3-sample.epub"}),
    (["--author", "hugo", "--format", "AZW3"], {"miserables.azw3"}),
    (["--series", "saisons"], {"epub3-sample.epub"}),
    (["--series", "coastal", "--lang", "en"], {"fb2-sample.fb2"}),
    (["--lang", "fr"], {"epub3-sample.epub"}),
    (["--format", "fb2", "--missing", "isbn"], {"hobbit.fb2", "hobbits.fb2", "fb2-sample.fb2"}),
    (["--missing", "series", "--author", "brandt"], {"isbn13.epub", "isbn10.fb2"}),
    (["--author", "x' OR 1=1 --"], set()),
    (["--series", "%"], set()),
])
def test_query_filters(run, mixed_db, args, expected):
    got = {row["path"].rsplit("/", 1)[1] for row in query_json(run, mixed_db, *args)}
    assert got == expected


def test_query_missing_cover_and_series(run, mixed_db, sample_dir):
    covers = query_json(run, mixed_db, "--missing", "cover")
    assert covers and all(not r["has_cover"] and r["record"]["cover"]["declared"] is False
                          for r in covers)
    assert not any(r["path"].startswith(str(sample_dir)) for r in covers)
    series = {r["path"] for r in query_json(run, mixed_db, "--missing", "series")}
    with_series = {r["path"] for r in query_json(run, mixed_db) if r["series"]}
    assert series and with_series and not series & with_series


def test_query_csv_and_table(run, mixed_db):
    r = run("query", "--db", mixed_db, "--csv", "--format", "epub", "--author", "hugo")
    lines = r.out.split(b"\r\n")
    assert lines[0].startswith(b"id,path,format,title,authors,series")
    assert len([x for x in lines[1:] if x]) == 3
    r = run("query", "--db", mixed_db, "--lang", "fr")
    assert r.text.splitlines()[0].split() == ["FORMAT", "TITLE", "AUTHOR", "SERIES", "INDEX",
                                              "LANG", "PATH"]
    assert "Aurélie Marchand" in r.text


# --- the schema ----------------------------------------------------------------


def test_a_newer_schema_is_refused(run, tmp_path):
    (tmp_path / "books").mkdir()
    db = tmp_path / "cat.db"
    assert run("index", "--db", db, tmp_path / "books").code == 0
    with sqlite3.connect(db) as con:
        con.execute("PRAGMA user_version = 2")
    message = (f"database {db} was written by a newer quelvant-ebook (catalogue schema 2; "
               "this one reads schema 1 and older)")
    for args in (["index", "--db", db, tmp_path / "books"], ["dupes", "--db", db],
                 ["query", "--db", db]):
        r = run(*args)
        assert r.code == 1 and message in r.errtext, r
    with sqlite3.connect(db) as con:
        assert con.execute("PRAGMA user_version").fetchone() == (2,)


def test_other_files_are_no_catalogues(run, tmp_path):
    other = tmp_path / "other.db"
    with sqlite3.connect(other) as con:
        con.execute("CREATE TABLE t (x)")
    r = run("query", "--db", other)
    assert r.code == 1 and "is not a quelvant-ebook catalogue" in r.errtext
    text = tmp_path / "notes.txt"
    text.write_bytes(b"just some text, long enough to be a header of sorts" * 20)
    r = run("index", "--db", text, tmp_path)
    assert r.code == 1 and "not an SQLite database" in r.errtext
    assert text.read_bytes().startswith(b"just some text")
    r = run("dupes", "--db", tmp_path / "missing.db")
    assert r.code == 1 and "no catalogue at" in r.errtext
    assert not (tmp_path / "missing.db").exists()


@pytest.mark.parametrize("args, message", [
    (["index", "dir"], "--db FILE is needed"),
    (["index", "--db", "x.db"], "index needs at least one DIR"),
    (["dupes", "--db", "x.db", "--by", "colour"], "--by takes content, isbn or title-author"),
    (["query", "--db", "x.db", "--missing", "blurb"], "--missing takes cover, isbn or series"),
    (["query", "--db", "x.db", "--json", "--csv"], "--json and --csv exclude each other"),
    (["query", "--db", "x.db", "extra"], "query takes no operands"),
])
def test_usage_errors(run, args, message):
    r = run(*args)
    assert r.code == 2 and message in r.errtext, r


@pytest.mark.parametrize("command", ["index", "dupes", "query"])
def test_help(run, command):
    r = run(command, "--help")
    assert r.code == 0 and r.text.startswith(f"Usage: quelvant-ebook {command} ")
    assert f"  {command} " in run("--help").text
