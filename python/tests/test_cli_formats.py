# SPDX-License-Identifier: MIT
"""The tool over the formats that only the full record reads: listed by scan,
shown by info, named by rename, with the same keys as every other book."""

import io
import json
import zipfile

import books


def _library(tmp_path):
    books.write(tmp_path / "a.fb2", books.fb2(title="Plain", first="Ann", last="Lee"))
    books.write(tmp_path / "b.fb2.zip",
                books.fb2_zip(title="Zipped", first="Bo", last="Ray", series="S", index="2"))
    books.write(tmp_path / "c.FBZ", books.fb2_zip(title="Fbz", first="Cy", last="Day"))
    books.write(tmp_path / "d.pdb", books.palmdoc("Palm Text"))
    books.write(tmp_path / "e.zip", books.fb2_zip(title="Not listed"))
    books.write(tmp_path / "f.pdb", books.palmdoc("Dates", kind=b"DATApdat"))


def test_scan_lists_and_reads_the_new_formats(run, tmp_path):
    _library(tmp_path)
    r = run("scan", "--json", tmp_path)
    assert r.code == 1  # f.pdb is no ebook
    entries = json.loads(r.out)
    names = [e["path"].rsplit("/", 1)[1] for e in entries]
    assert names == ["a.fb2", "b.fb2.zip", "c.FBZ", "d.pdb", "f.pdb"]
    keys = list(entries[0])
    for e in entries[1:4]:
        assert list(e) == keys
    assert entries[1]["format"] == "fb2" and entries[1]["title"] == "Zipped"
    assert entries[1]["author"] == "Bo Ray" and entries[1]["series_index"] == "2"
    assert entries[3]["format"] == "palmdoc" and entries[3]["title"] == "Palm Text"
    assert entries[4]["error"] == f"unsupported ebook format: {tmp_path}/f.pdb"


def test_info_reads_a_zipped_fb2(run, tmp_path):
    path = books.write(tmp_path / "x.zip", books.fb2_zip(title="Inside", first="A", last="B"))
    r = run("info", "--json", path)
    assert r.code == 0, r
    book = json.loads(r.out)
    assert book["format"] == "fb2" and book["title"] == "Inside" and book["author"] == "A B"


def test_rename_keeps_the_double_extension(run, tmp_path):
    books.write(tmp_path / "b.fb2.zip", books.fb2_zip(title="Zipped", first="Bo", last="Ray"))
    r = run("rename", "--apply", tmp_path)
    assert r.code == 0, r
    assert sorted(p.name for p in tmp_path.iterdir()) == ["Bo Ray - Zipped.fb2.zip"]
    again = run("rename", "--apply", tmp_path)
    assert again.code == 0 and again.out == b"", again


def _cbz(title):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as z:
        z.writestr("page2.jpg", books.tiny_jpeg(2))
        z.writestr("page10.jpg", books.tiny_jpeg(10))
        z.writestr("ComicInfo.xml",
                   f"<ComicInfo><Title>{title}</Title><Writer>Ann Lee</Writer>"
                   "<Series>Tides</Series><Number>4</Number></ComicInfo>")
    return buf.getvalue()


def test_comics_are_listed_shown_and_renamed(run, tmp_path):
    books.write(tmp_path / "x.cbz", _cbz("The Deep"))
    r = run("scan", "--json", tmp_path)
    assert r.code == 0, r
    [entry] = json.loads(r.out)
    assert entry["format"] == "cbz" and entry["title"] == "The Deep"
    assert entry["author"] == "Ann Lee" and entry["series"] == "Tides"
    assert entry["series_index"] == "4" and entry["has_cover"] is True
    cover = run("cover", "--stdout", tmp_path / "x.cbz")
    assert cover.code == 0 and cover.out == books.tiny_jpeg(2), cover
    r = run("rename", "--apply", tmp_path)
    assert r.code == 0, r
    assert [p.name for p in tmp_path.iterdir()] == ["Ann Lee - Tides #4 - The Deep.cbz"]
