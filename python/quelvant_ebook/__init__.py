# SPDX-License-Identifier: MIT
"""Python binding of the Quelvant ebook library.

Reads EPUB, FictionBook 2 and Mobipocket/AZW/AZW3 books through the
library's C interface (ctypes, standard library only)::

    import quelvant_ebook as qe

    book = qe.info("Tides 2.epub")    # {'drm': False, 'format': 'epub', ...}
    qe.extract_cover("Tides 2.epub", "cover.jpg")
    data = qe.cover_bytes("Tides 2.epub")
    for entry in qe.scan_dir("books"):
        print(entry["path"], entry.get("title", entry.get("error")))
    plan = qe.rename_plan(qe.scan_dir("books"), "{author} - {title}")

Paths may be str, bytes or os.PathLike. Paths that come back ("path",
"from", "to", "to_name") are str decoded the way os.fsdecode decodes, so
a file name that is not valid UTF-8 survives the round trip: os.fsencode
gives back its exact bytes. Metadata texts are decoded as UTF-8 with the
"surrogateescape" error handler, so a book's stray bytes survive as well.

Failures raise EbookError with the library's message. A DRM-protected
book is no failure for info(): it returns the book (with "drm" True),
issues a DrmWarning with the library's message, and keeps the message in
the result's ``message`` attribute.

The library's calls release the GIL, so several threads (a
ThreadPoolExecutor, say) read books in parallel.

The shared library is looked for in the file named by the environment
variable QUELVANT_EBOOK_LIBRARY, else next to this package, else on the
system's library path (libquelvant_ebook.so.0).
"""

import ctypes
import json
import os
import tempfile
import warnings

from ._native import LIBRARY_ENV, library

__all__ = [
    "Book",
    "DrmWarning",
    "EbookError",
    "LIBRARY_ENV",
    "cover_bytes",
    "extract_cover",
    "info",
    "rename_plan",
    "scan_dir",
    "scan_entry",
]

__version__ = "0.1.0"

# Members whose values are file paths: decoded like file names.
_PATH_KEYS = ("path", "from", "to", "to_name")


class EbookError(Exception):
    """A library call failed; ``message`` is the library's own text."""

    def __init__(self, message, path=None):
        self.message = message
        self.path = path
        super().__init__(f"{os.fsdecode(path)}: {message}" if path is not None else message)


class DrmWarning(UserWarning):
    """The book is DRM-protected: its metadata is incomplete, its cover unavailable."""


class Book(dict):
    """A book object: a dict of the library's members.

    ``message`` holds the text the library left beside the result: for a
    DRM-protected book the protection notice, otherwise usually "".
    """

    message = ""


def _encode_path(path):
    """The bytes of a path given as str, bytes or os.PathLike."""
    return os.fsencode(path)


def _last_error():
    text = library().ebook_last_error()
    return text.decode("utf-8", "surrogateescape") if text else ""


def _take_string(pointer):
    """Copies a returned string and frees it; None for the failure sentinel."""
    if not pointer:
        return None
    try:
        return ctypes.string_at(pointer)
    finally:
        library().ebook_free_string(pointer)


def _decode_paths(obj):
    """Re-decodes path members as file names (see the module's notes)."""
    for key in _PATH_KEYS:
        value = obj.get(key)
        if isinstance(value, str):
            obj[key] = os.fsdecode(value.encode("utf-8", "surrogateescape"))
    return obj


def _loads(raw):
    # File names and book texts may hold bytes that are not UTF-8; the
    # library writes them through as they are.
    return json.loads(raw.decode("utf-8", "surrogateescape"))


def info(path):
    """The metadata of one book as a Book (a dict).

    Raises EbookError when the book cannot be read. For a DRM-protected
    book, returns its Book with ``drm`` True and warns with DrmWarning.
    """
    lib = library()
    raw = _take_string(lib.ebook_info(_encode_path(path)))
    message = _last_error()  # same thread, right after the call
    if raw is None:
        raise EbookError(message, path)
    book = Book(_loads(raw))
    book.message = message
    if book.get("drm") and message:
        warnings.warn(f"{os.fsdecode(path)}: {message}", DrmWarning, stacklevel=2)
    return book


def extract_cover(path, out):
    """Writes the cover image of the book at path to the file out.

    The file is created or replaced. Raises EbookError when the book has
    no cover, is DRM-protected, or out cannot be written.
    """
    lib = library()
    rc = lib.ebook_extract_cover(_encode_path(path), _encode_path(out))
    if rc != 0:
        raise EbookError(_last_error(), path)


def cover_bytes(path):
    """The cover image of the book at path, as bytes (see extract_cover)."""
    with tempfile.TemporaryDirectory(prefix="quelvant-ebook-") as tmp:
        out = os.path.join(tmp, "cover")
        extract_cover(path, out)
        with open(out, "rb") as f:
            return f.read()


def scan_dir(path):
    """One dict per ebook file lying directly in the directory path.

    Each has "path" and either the book's members or an "error" text.
    Raises EbookError when the directory cannot be read.
    """
    lib = library()
    raw = _take_string(lib.ebook_scan_dir(_encode_path(path)))
    if raw is None:
        raise EbookError(_last_error(), path)
    return [_decode_paths(entry) for entry in _loads(raw)]


def scan_entry(path):
    """The scan entry of one file, as scan_dir would list it.

    A building block for walking directories in your own way (recursively,
    or on a thread pool).
    """
    lib = library()
    raw = _take_string(lib.eb_scan_entry(_encode_path(path)))
    if raw is None:
        raise EbookError("out of memory", path)
    return _decode_paths(_loads(raw))


def _utf8_view(path):
    """A path as the str whose UTF-8 (surrogateescape) encoding is its bytes."""
    return os.fsencode(path).decode("utf-8", "surrogateescape")


def _plan_item(item):
    if isinstance(item, (str, bytes, os.PathLike)):
        return _utf8_view(item)
    if isinstance(item, dict):
        out = {}
        for key, value in item.items():
            if key == "path" and isinstance(value, (str, bytes, os.PathLike)):
                value = _utf8_view(value)
            elif isinstance(value, bytes):
                value = value.decode("utf-8", "surrogateescape")
            out[key] = value
        return out
    return item  # numbers and the like: the library ignores them


def rename_plan(items, template=None):
    """A proposed tidy name for each book of items; renames nothing.

    items is an iterable of paths (str, bytes, os.PathLike; the library
    reads each book) or dicts carrying "path", "author", "series",
    "series_index", "title" (scan_dir() entries qualify). template is the
    name template, None or "" for "{author} - {series} #{idx} - {title}".
    Returns one dict per book: "from", "to", "to_name" and "rename"
    (always False). The library works in UTF-8 only: a path or a text that
    is not valid UTF-8 raises EbookError.
    """
    if isinstance(items, (str, bytes, os.PathLike, dict)):
        raise TypeError("rename_plan() takes a list of paths or dicts, not a single one")
    lib = library()
    text = json.dumps([_plan_item(i) for i in items], ensure_ascii=False)
    files_json = text.encode("utf-8", "surrogateescape")
    if template is None:
        pattern = None
    elif isinstance(template, bytes):
        pattern = template
    else:
        pattern = template.encode("utf-8", "surrogateescape")
    raw = _take_string(lib.ebook_rename_plan(files_json, pattern))
    if raw is None:
        raise EbookError(_last_error())
    return [_decode_paths(entry) for entry in _loads(raw)]
