# SPDX-License-Identifier: MIT
"""quelvant-ebook cover: where the image goes, and what is never replaced."""

import os

import pytest

import books
import quelvant_ebook as qe


def _leftovers(directory):
    return [p.name for p in directory.iterdir() if p.name.startswith(".quelvant-ebook-")]


@pytest.mark.parametrize(
    "image, ext",
    [(books.tiny_png(1), ".png"), (books.tiny_jpeg(2), ".jpg"), (b"GIF89a\x01\x00junk", ".bin")],
)
def test_cover_beside_the_book_by_magic(run, tmp_path, image, ext):
    book = books.write(tmp_path / "My Book.fb2", books.fb2(title="T", cover=image))
    r = run("cover", book)
    target = tmp_path / f"My Book{ext}"
    assert r.code == 0, r
    assert r.text == f"{target}\n"
    assert target.read_bytes() == image
    assert _leftovers(tmp_path) == []
    mode = target.stat().st_mode & 0o777
    assert mode == 0o666 & ~_umask()


def _umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


def test_epub_cover_with_explicit_out(run, tmp_path):
    book = books.write(tmp_path / "e.epub", books.epub(title="E", cover=books.tiny_jpeg(7)))
    out = tmp_path / "sub"
    out.mkdir()
    r = run("cover", book, out / "front.img")
    assert r.code == 0, r
    assert (out / "front.img").read_bytes() == books.tiny_jpeg(7)
    assert _leftovers(out) == []


def test_out_directory_gets_the_sniffed_name(run, tmp_path):
    book = books.write(tmp_path / "b.fb2", books.fb2(title="T", cover=books.tiny_png(6)))
    out = tmp_path / "covers"
    out.mkdir()
    r = run("cover", book, out)
    assert r.code == 0, r
    assert r.text == f"{out}/b.png\n"
    assert (out / "b.png").read_bytes() == books.tiny_png(6)
    again = run("cover", book, out)
    assert again.code == 1
    assert again.errtext == f"quelvant-ebook: {out}/b.png: file exists (use --force to replace it)\n"
    assert names_of(out) == ["b.png"]


def names_of(directory):
    return sorted(p.name for p in directory.iterdir())


@pytest.mark.parametrize("explicit", [False, True])
def test_existing_file_is_kept_without_force(run, tmp_path, explicit):
    image = books.tiny_png(5)
    book = books.write(tmp_path / "b.fb2", books.fb2(title="T", cover=image))
    target = books.write(tmp_path / "b.png", b"precious")
    args = ["cover", book] + ([target] if explicit else [])
    r = run(*args)
    assert r.code == 1 and r.out == b""
    assert r.errtext == (f"quelvant-ebook: {target}: file exists (use --force to replace it)\n")
    assert target.read_bytes() == b"precious"
    assert _leftovers(tmp_path) == []
    forced = run(*args, "--force")
    assert forced.code == 0, forced
    assert target.read_bytes() == image
    assert _leftovers(tmp_path) == []


def test_cover_never_replaces_the_book(run, tmp_path):
    # A book named like its own cover (found by its content, not its name).
    book = books.write(tmp_path / "odd.png", books.fb2(title="T", cover=books.tiny_png()))
    data = book.read_bytes()
    r = run("cover", "--force", book)
    assert r.code == 1
    assert "is the book itself" in r.errtext
    assert book.read_bytes() == data


def test_cover_to_stdout(run, tmp_path):
    image = books.tiny_jpeg(9)
    book = books.write(tmp_path / "b.fb2", books.fb2(title="T", cover=image))
    r = run("cover", book, "-", env={"TMPDIR": str(tmp_path)})
    assert r.code == 0 and r.err == b""
    assert r.out == image
    assert sorted(p.name for p in tmp_path.iterdir()) == ["b.fb2"]


@pytest.mark.parametrize(
    "data, message",
    [
        (b"junk", "bad zip / not a valid EPUB archive"),
        (None, "cannot open file (No such file or directory)"),
    ],
)
def test_cover_failures_leave_nothing_behind(run, tmp_path, data, message):
    book = tmp_path / "b.epub"
    if data is not None:
        book.write_bytes(data)
    r = run("cover", book)
    assert r.code == 1 and r.out == b""
    assert r.errtext == f"quelvant-ebook: {book}: {message.format(book=book)}\n"
    assert _leftovers(tmp_path) == []
    assert sorted(p.name for p in tmp_path.iterdir()) == (["b.epub"] if data else [])


def test_book_without_cover(run, tmp_path):
    book = books.write(tmp_path / "plain.fb2", books.fb2(title="T"))
    r = run("cover", book)
    assert r.code == 1
    assert r.errtext == f"quelvant-ebook: {book}: no cover image found\n"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["plain.fb2"]


def test_cover_into_unwritable_place(run, tmp_path):
    book = books.write(tmp_path / "b.epub", b"junk")
    r = run("cover", book, tmp_path / "missing" / "c.png")
    assert r.code == 1
    assert r.errtext.startswith(f"quelvant-ebook: {tmp_path}/missing: cannot create a file here")


def test_sample_book_covers(run, sample_dir, tmp_path):
    expected_ext = {b"\xff\xd8\xff": ".jpg", b"\x89PN": ".png"}
    covered = 0
    for src in sorted(sample_dir.iterdir()):
        entry = qe.scan_entry(src)
        if not entry.get("has_cover") or entry.get("drm"):
            continue
        book = tmp_path / src.name
        book.write_bytes(src.read_bytes())
        image = qe.cover_bytes(book)
        r = run("cover", book)
        assert r.code == 0, r
        written = r.text.rstrip("\n")
        assert written == str(book.with_suffix(expected_ext.get(image[:3], ".bin")))
        assert open(written, "rb").read() == image
        covered += 1
    assert covered > 0
    assert _leftovers(tmp_path) == []
