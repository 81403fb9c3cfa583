# SPDX-License-Identifier: MIT
"""Small books and images built in code for the tests."""

import base64
import io
import struct
import zipfile
import zlib
from xml.sax.saxutils import escape, quoteattr


def tiny_png(seed=0):
    """A valid 1x1 PNG; seed changes its pixel, so images differ."""

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    ihdr = struct.pack(">IIBBBBB", 1, 1, 8, 2, 0, 0, 0)
    pixel = bytes([0, seed & 255, (seed >> 8) & 255, 7])
    return (
        b"\x89PNG\r\n\x1a\n"
        + chunk(b"IHDR", ihdr)
        + chunk(b"IDAT", zlib.compress(pixel))
        + chunk(b"IEND", b"")
    )


def gradient_png(width, height):
    """A real RGB picture of width x height pixels: red across, green down."""

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    rows = b"".join(
        b"\0" + bytes(v for x in range(width) for v in (x * 255 // width, y * 255 // height, 128))
        for y in range(height)
    )
    ihdr = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (
        b"\x89PNG\r\n\x1a\n"
        + chunk(b"IHDR", ihdr)
        + chunk(b"IDAT", zlib.compress(rows))
        + chunk(b"IEND", b"")
    )


def png_size(data):
    """(width, height) of a PNG after checking its signature and header checksum."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n", data[:16]
    length, kind = struct.unpack(">I4s", data[8:16])
    assert kind == b"IHDR" and length == 13
    assert struct.unpack(">I", data[29:33])[0] == zlib.crc32(data[12:29])
    return struct.unpack(">II", data[16:24])


def tiny_jpeg(seed=0):
    """Bytes that start and end like a JPEG (enough for type sniffing)."""
    return b"\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00" + bytes(
        [seed & 255, 1, 2, 3]
    ) + b"\xff\xd9"


def fb2(title="", first="", last="", series="", index="", lang="en", cover=None, drm=False):
    """A FictionBook 2 document; cover is the image bytes or None."""
    author = ""
    if first or last:
        author = "<author>"
        if first:
            author += f"<first-name>{escape(first)}</first-name>"
        if last:
            author += f"<last-name>{escape(last)}</last-name>"
        author += "</author>"
    sequence = ""
    if series:
        sequence = f"<sequence name={quoteattr(series)}"
        if index:
            sequence += f" number={quoteattr(index)}"
        sequence += "/>"
    coverpage = ""
    binary = ""
    if cover is not None:
        coverpage = '<coverpage><image l:href="#cover.img"/></coverpage>'
        kind = "image/png" if cover.startswith(b"\x89PNG") else "image/jpeg"
        binary = (
            f'<binary id="cover.img" content-type="{kind}">'
            + base64.b64encode(cover).decode()
            + "</binary>"
        )
    body = "<body><section><p>Text.</p></section></body>"
    if drm:
        body = "<body><encrypted-data/></body>"
    doc = (
        '<?xml version="1.0" encoding="utf-8"?>\n'
        '<FictionBook xmlns="http://www.gribuser.ru/xml/fictionbook/2.0" '
        'xmlns:l="http://www.w3.org/1999/xlink">'
        "<description><title-info>"
        f"{author}<book-title>{escape(title)}</book-title><lang>{lang}</lang>"
        f"{sequence}{coverpage}"
        "</title-info></description>"
        f"{body}{binary}</FictionBook>\n"
    )
    return doc.encode("utf-8")


def epub(title="", author="", series="", index="", lang="en", cover=None, drm=False):
    """An EPUB archive (zipped with Python's zipfile)."""
    meta = f"<dc:title>{escape(title)}</dc:title>" if title else ""
    if author:
        meta += f"<dc:creator>{escape(author)}</dc:creator>"
    meta += f"<dc:language>{lang}</dc:language>"
    if series:
        meta += f'<meta name="calibre:series" content={quoteattr(series)}/>'
    if index:
        meta += f'<meta name="calibre:series_index" content={quoteattr(index)}/>'
    items = '<item id="text" href="text.xhtml" media-type="application/xhtml+xml"/>'
    if cover is not None:
        meta += '<meta name="cover" content="cover-img"/>'
        items += '<item id="cover-img" href="images/cover.bin" media-type="image/jpeg"/>'
    opf = (
        '<?xml version="1.0" encoding="utf-8"?>'
        '<package xmlns="http://www.idpf.org/2007/opf" version="2.0">'
        f'<metadata xmlns:dc="http://purl.org/dc/elements/1.1/">{meta}</metadata>'
        f"<manifest>{items}</manifest><spine><itemref idref=\"text\"/></spine></package>"
    )
    container = (
        '<?xml version="1.0"?><container version="1.0" '
        'xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles>'
        '<rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/>'
        "</rootfiles></container>"
    )
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as z:
        z.writestr(zipfile.ZipInfo("mimetype"), "application/epub+zip")
        z.writestr("META-INF/container.xml", container, zipfile.ZIP_DEFLATED)
        if drm:
            z.writestr("META-INF/encryption.xml", "<encryption/>", zipfile.ZIP_DEFLATED)
        z.writestr("OEBPS/content.opf", opf, zipfile.ZIP_DEFLATED)
        z.writestr("OEBPS/text.xhtml", "<html><body><p>Text.</p></body></html>")
        if cover is not None:
            z.writestr("OEBPS/images/cover.bin", cover)
    return buf.getvalue()


def write(path, data):
    path.write_bytes(data)
    return path


def fb2_zip(member="book.fb2", **fields):
    """A ZIP archive holding one FB2 document (zipped with Python's zipfile)."""
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr(member, fb2(**fields))
    return buf.getvalue()


def palmdoc(name, kind=b"TEXtREAd"):
    """A PalmDB database with one PalmDOC header record and one text record."""
    records = [struct.pack(">HHIHHI", 1, 0, 5, 1, 4096, 0), b"Hello"]
    header = name.encode()[:31].ljust(32, b"\0") + bytes(28) + kind[:8].ljust(8, b"\0")
    header += bytes(8) + struct.pack(">H", len(records))
    offset = len(header) + 8 * len(records) + 2
    for i, r in enumerate(records):
        header += struct.pack(">II", offset, i * 2)
        offset += len(r)
    return header + b"\0\0" + b"".join(records)
