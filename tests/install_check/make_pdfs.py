#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes two small PDFs into DIR for the install checks: sound.pdf, which the
library's own reader takes, and damaged.pdf (no cross-reference data at all),
which only qpdf, in the PDF module, can read: make_pdfs.py DIR"""

import pathlib
import sys


def document(title, with_xref):
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>",
        b"<< /Title (" + title.encode() + b") >>",
    ]
    out = bytearray(b"%PDF-1.4\n")
    offsets = []
    for number, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n%s\nendobj\n" % (number, body)
    trailer = b"<< /Size %d /Root 1 0 R /Info 4 0 R >>" % (len(objects) + 1)
    if with_xref:
        xref_at = len(out)
        out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
        out += b"".join(b"%010d 00000 n \n" % offset for offset in offsets)
        out += b"trailer\n" + trailer + b"\nstartxref\n%d\n" % xref_at
    else:
        out += b"trailer\n" + trailer + b"\n"
    return bytes(out + b"%%EOF\n")


def write_pdfs(target):
    target = pathlib.Path(target)
    target.mkdir(parents=True, exist_ok=True)
    (target / "sound.pdf").write_bytes(document("Own Reader", True))
    (target / "damaged.pdf").write_bytes(document("Through qpdf", False))


def main():
    write_pdfs(sys.argv[1])


if __name__ == "__main__":
    main()
