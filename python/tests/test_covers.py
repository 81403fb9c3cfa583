# SPDX-License-Identifier: MIT
"""Covers in memory, image facts and thumbnails: the binding, the tool and the
desktop thumbnailer entry run as a desktop runs it."""

import configparser
import os
import shlex
import subprocess

import pytest

import books
import quelvant_ebook as qe
from conftest import REPO, TOOL

PICTURE = books.gradient_png(300, 450)


def _book(tmp_path, fmt, cover=PICTURE):
    if fmt == "epub":
        return books.write(tmp_path / "b.epub", books.epub(title="E", cover=cover))
    return books.write(tmp_path / "b.fb2", books.fb2(title="F", cover=cover))


# --- binding ----------------------------------------------------------------------


@pytest.mark.parametrize("fmt", ["epub", "fb2"])
def test_cover_gives_bytes_and_the_header_type(tmp_path, fmt):
    path = _book(tmp_path, fmt)
    data, mime = qe.cover(path)
    assert data == PICTURE
    # The EPUB declares image/jpeg; the header says what it is.
    assert mime == "image/png"
    assert qe.cover_bytes(path) == PICTURE


def test_cover_failures_carry_the_library_messages(tmp_path):
    path = _book(tmp_path, "fb2", cover=None)
    for call in (qe.cover, qe.thumbnail):
        with pytest.raises(qe.EbookError) as err:
            call(path)
        assert err.value.message == "no cover image found"
    with pytest.raises(qe.EbookError) as err:
        qe.cover(tmp_path / "missing.epub")
    assert err.value.message.startswith("cannot open file")


@pytest.mark.parametrize("size, expected", [(256, (171, 256)), (64, (43, 64)), (1000, (300, 450))])
def test_thumbnail_fits_and_never_enlarges(tmp_path, size, expected):
    path = _book(tmp_path, "epub")
    png = qe.thumbnail(path, size)
    assert books.png_size(png) == expected


@pytest.mark.parametrize("kind, magic", [("jpeg", b"\xff\xd8\xff"), ("webp", b"RIFF")])
def test_thumbnail_types(tmp_path, kind, magic):
    data = qe.thumbnail(_book(tmp_path, "fb2"), 100, kind)
    assert data.startswith(magic)
    facts = qe.image_info(data)
    assert facts["type"] == f"image/{kind}"
    assert (facts["width"], facts["height"]) == (67, 100)


def test_thumbnail_refusals(tmp_path):
    path = _book(tmp_path, "fb2", cover=books.tiny_jpeg(3))
    with pytest.raises(qe.EbookError) as err:
        qe.thumbnail(path)
    assert err.value.message == f"cannot decode cover image: {path} (unreadable image header)"
    for args, message in [((64, "gif"), "unsupported thumbnail type: gif"),
                          ((0,), "thumbnail size out of range: 0 (1 to 4096)")]:
        with pytest.raises(qe.EbookError) as err:
            qe.thumbnail(path, *args)
        assert err.value.message == message
    with pytest.raises(ValueError, match="embedded null byte"):
        qe.thumbnail(path, 64, "png\0")


def test_image_info():
    assert qe.image_info(PICTURE) == {
        "type": "image/png", "width": 300, "height": 450, "bit_depth": 8, "components": 3,
        "progressive": False, "animated": False,
    }
    assert qe.image_info(b"plain text")["type"] is None
    assert qe.image_info(b"")["width"] is None


# --- tool -------------------------------------------------------------------------


def test_cover_stdout_and_info(run, tmp_path):
    path = _book(tmp_path, "epub")
    r = run("cover", "--stdout", path)
    assert r.code == 0, r
    assert r.out == PICTURE
    r = run("cover", "--info", path)
    assert r.code == 0, r
    assert r.text == f"image/png, 300 x 450 pixels, {len(PICTURE)} bytes\n"
    svg = _book(tmp_path, "fb2", cover=b'<svg xmlns="http://www.w3.org/2000/svg"/>')
    r = run("cover", "--info", svg)
    assert r.text == "image/svg+xml, size unknown, 41 bytes\n"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["b.epub", "b.fb2"]


def test_cover_stdout_and_info_failures(run, tmp_path):
    path = _book(tmp_path, "fb2", cover=None)
    r = run("cover", "--info", path)
    assert (r.code, r.errtext) == (1, f"quelvant-ebook: {path}: no cover image found\n")
    assert run("cover", "--stdout", "--info", path).code == 2
    assert run("cover", "--stdout", path, tmp_path / "out").code == 2


@pytest.mark.parametrize("args, expected", [((), (171, 256)), (("-s", "128"), (85, 128)),
                                             (("--size=32",), (21, 32))])
def test_thumbnail_command(run, tmp_path, args, expected):
    path = _book(tmp_path, "epub")
    out = tmp_path / "thumb.png"
    out.write_bytes(b"old")
    r = run("thumbnail", *args, path, out)
    assert (r.code, r.out, r.err) == (0, b"", b""), r
    assert books.png_size(out.read_bytes()) == expected
    assert sorted(p.name for p in tmp_path.iterdir()) == ["b.epub", "thumb.png"]


def test_thumbnail_command_types_and_stdout(run, tmp_path):
    path = _book(tmp_path, "fb2")
    r = run("thumbnail", "--type", "jpeg", path, "-")
    assert r.code == 0 and r.out.startswith(b"\xff\xd8\xff"), r
    r = run("thumbnail", "-t", "webp", "-s", "50", path, tmp_path / "t.webp")
    assert r.code == 0, r
    assert qe.image_info((tmp_path / "t.webp").read_bytes())["height"] == 50


def test_thumbnail_command_failure_leaves_out_alone(run, tmp_path):
    path = _book(tmp_path, "fb2", cover=books.tiny_jpeg(1))
    out = tmp_path / "thumb.png"
    out.write_bytes(b"old")
    r = run("thumbnail", path, out)
    assert r.code == 1
    assert r.errtext == (f"quelvant-ebook: {path}: cannot decode cover image "
                         "(unreadable image header)\n")
    assert out.read_bytes() == b"old"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["b.fb2", "thumb.png"]
    for bad in (["-s", "0"], ["-s", "5000"], ["--type", "gif"]):
        assert run("thumbnail", *bad, path, out).code == 2, bad
    assert run("thumbnail", path).code == 2


# --- the desktop thumbnailer entry ------------------------------------------------


ENTRY = REPO / "data" / "quelvant-ebook.thumbnailer"


def _entry():
    parser = configparser.ConfigParser(interpolation=None)
    parser.optionxform = str
    parser.read(ENTRY, encoding="utf-8")
    return parser["Thumbnailer Entry"]


def test_entry_names_every_format():
    types = set(_entry()["MimeType"].rstrip(";").split(";"))
    assert {"application/epub+zip", "application/x-fictionbook+xml",
            "application/x-zip-compressed-fb2", "application/x-mobipocket-ebook",
            "application/vnd.amazon.mobi8-ebook"} <= types
    assert _entry()["TryExec"] == "quelvant-ebook"


def _desktop_command(exec_line, size, input_path, output_path):
    """The command line as a desktop builds it from Exec: %s, %i, %u, %o, %%."""
    fields = {"s": str(size), "i": str(input_path), "u": input_path.as_uri(),
              "o": str(output_path), "%": "%"}
    words = []
    for word in shlex.split(exec_line):
        out, i = "", 0
        while i < len(word):
            if word[i] == "%" and i + 1 < len(word):
                out += fields[word[i + 1]]
                i += 2
            else:
                out += word[i]
                i += 1
        words.append(out)
    return words


@pytest.mark.parametrize("fmt", ["epub", "fb2"])
def test_desktop_runs_the_entry(tmp_path, fmt):
    book = _book(tmp_path, fmt)
    # Desktops create the output file first and hand over its name.
    output = tmp_path / ".gnome_desktop_thumbnail.ABC123"
    output.write_bytes(b"")
    command = _desktop_command(_entry()["Exec"], 128, book, output)
    assert command[0] == "quelvant-ebook"
    env = dict(os.environ, PATH=f"{TOOL.parent}{os.pathsep}{os.environ.get('PATH', '')}")
    proc = subprocess.run(command, env=env, capture_output=True, timeout=60)
    assert proc.returncode == 0, proc
    assert books.png_size(output.read_bytes()) == (85, 128)
