# SPDX-License-Identifier: MIT
"""The full metadata record: the binding's metadata() and the tool's --full."""

import json
import warnings

import pytest

import books
import quelvant_ebook as qe

KEYS = [
    "schema", "format", "drm", "title", "subtitle", "title_sort", "authors", "contributors",
    "series", "languages", "identifiers", "isbn", "asin", "publisher", "published", "modified",
    "dates", "description", "subjects", "keywords", "rights", "page_progression", "layout",
    "cover", "epub", "fb2", "mobi", "comic", "pdf", "container", "repairs", "truncated",
]


def test_record_has_every_key_in_order(tmp_path):
    path = books.write(tmp_path / "a.epub",
                       books.epub(title="Tides", author="Ann Lee", series="Sea", index="2"))
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        record = qe.metadata(path)
    assert list(record) == KEYS
    assert record["schema"] == 1 and record["format"] == "epub" and record["drm"] is False
    assert record["title"] == "Tides" and record["authors"] == ["Ann Lee"]
    assert record["series"][0]["name"] == "Sea" and record["series"][0]["number"] == 2
    assert record["languages"][0]["iso639_2"] == "eng"
    assert record["repairs"] == [] and record["truncated"] == [] and record.message == ""


def test_samples_agree_with_info(sample_dir):
    for path in sorted(sample_dir.iterdir()):
        record, book = qe.metadata(path), qe.info(path)
        assert record["format"] == book["format"], path.name
        assert record["drm"] == book["drm"] and record["cover"]["declared"] == book["has_cover"]
        assert record["authors"][0] == book["author"], path.name


def test_drm_book_returns_record_and_warns(tmp_path):
    path = books.write(tmp_path / "locked.fb2", books.fb2(title="Secret", drm=True))
    with pytest.warns(qe.DrmWarning, match="will not decrypt") as caught:
        record = qe.metadata(path)
    assert len(caught) == 1
    assert record["drm"] is True and record["format"] == "fb2" and record["title"] is None
    assert record.message == "DRM/encrypted FB2 detected; will not decrypt"


@pytest.mark.parametrize("name, data", [("bad.epub", b"PK\x03\x04junk"), ("x.txt", b"text"),
                                        ("empty.mobi", b"")])
def test_failure_raises_with_the_message_of_info(tmp_path, name, data):
    path = books.write(tmp_path / name, data)
    with pytest.raises(qe.EbookError) as info_error:
        qe.info(path)
    with pytest.raises(qe.EbookError) as record_error:
        qe.metadata(path)
    assert record_error.value.message == info_error.value.message


def test_nul_in_path_raises_value_error():
    with pytest.raises(ValueError):
        qe.metadata("a\0b.epub")


# --- the tool -----------------------------------------------------------------


def test_info_full_json_is_the_librarys_record(run, sample_dir):
    paths = sorted(str(p) for p in sample_dir.iterdir())
    r = run("info", "--full", "--json", *paths)
    assert r.code == 0, r
    lines = r.text.splitlines()
    assert [json.loads(line) for line in lines] == [dict(qe.metadata(p)) for p in paths]


def test_info_full_shows_aligned_fields_and_lists(run, tmp_path):
    fb2 = books.fb2(title="Tides", first="Ann", last="Lee", series="Sea", index="3")
    path = books.write(tmp_path / "t.fb2", fb2)
    r = run("info", "--full", path)
    assert r.code == 0 and r.err == b"", r
    lines = r.text.splitlines()
    assert lines[0] == f"file:         {path}"
    assert "title:        Tides" in lines
    assert "authors:      Ann Lee" in lines
    assert "contributors: Ann Lee (aut, sort: Lee, Ann)" in lines
    assert "series:       Sea #3 (series)" in lines
    assert all(len(line) > 14 and line[13] == " " for line in lines)


def test_scan_full_json_gives_records_and_errors(run, tmp_path):
    books.write(tmp_path / "a.fb2", books.fb2(title="One", first="A", last="B"))
    books.write(tmp_path / "b.epub", b"not a zip")
    r = run("scan", "--full", "--json", tmp_path)
    assert r.code == 1, r
    good, bad = json.loads(r.text)
    assert list(good) == ["path"] + KEYS and good["title"] == "One"
    assert good["path"] == str(tmp_path / "a.fb2")
    assert set(bad) == {"path", "error"}
    assert "1 of 2 books could not be read" in r.errtext


def test_scan_full_needs_json(run, tmp_path):
    r = run("scan", "--full", tmp_path)
    assert r.code == 2 and "--full needs --json" in r.errtext
