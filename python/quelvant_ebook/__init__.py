# SPDX-License-Identifier: MIT
"""Python binding of the Quelvant ebook library.

Reads EPUB, FictionBook 2 and Mobipocket/AZW/AZW3 books through the
library's C interface (ctypes, standard library only)::

    import quelvant_ebook as qe

    book = qe.info("Tides 2.epub")    # {'drm': False, 'format': 'epub', ...}
    qe.extract_cover("Tides 2.epub", "cover.jpg")
    data = qe.cover_bytes("Tides 2.epub")
    data, mime = qe.cover("Tides 2.epub")      # (b'\\xff\\xd8...', 'image/jpeg')
    png = qe.thumbnail("Tides 2.epub", 256)    # the cover scaled to fit 256 x 256
    qe.image_info(data)                        # {'type': 'image/jpeg', 'width': 600, ...}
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

Paths and templates are handed to C as NUL-terminated strings, so one
holding a NUL character raises ValueError (as open() does) before the
library is called.

The shared library is loaded on first use from the file named by the
environment variable QUELVANT_EBOOK_LIBRARY when that is set (and from
nowhere else then); otherwise from a copy beside this package, else the
installed libquelvant_ebook.so.0 through the system's loader (what
ctypes.util.find_library finds too), else the build/ tree of the checkout
the package runs from. When none loads, OSError lists what was tried.
library_version() is the version of the library loaded; __version__ the
package's own (the same in a release).
"""

from __future__ import annotations

import ctypes
import json
import os
import warnings
from typing import Any, BinaryIO, Dict, Iterable, List, Optional, Tuple, Union

from . import _sources
from ._native import LIBRARY_ENV, library
from ._version import __version__

#: What a path may be given as: str, bytes or os.PathLike (a pathlib.Path).
PathArg = Union[str, bytes, os.PathLike]
#: A book's own bytes, as metadata() takes them.
BookBytes = Union[bytes, bytearray, memoryview]

__all__ = [
    "Book",
    "BookBytes",
    "DrmWarning",
    "EbookError",
    "LIBRARY_ENV",
    "PathArg",
    "cover",
    "cover_bytes",
    "extract_cover",
    "image_info",
    "info",
    "library_version",
    "metadata",
    "rename_plan",
    "scan_dir",
    "scan_entry",
    "thumbnail",
]

# Members whose values are file paths: decoded like file names.
_PATH_KEYS = ("path", "from", "to", "to_name")


class EbookError(Exception):
    """A library call failed; ``message`` is the library's own text."""

    def __init__(self, message: str, path: Optional[PathArg] = None) -> None:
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


def _without_nul(data: bytes, what: str) -> bytes:
    if b"\0" in data:
        raise ValueError(f"embedded null byte in {what}")
    return data


def _encode_path(path: PathArg, what: str = "path") -> bytes:
    """The bytes of a path given as str, bytes or os.PathLike (no NUL)."""
    return _without_nul(os.fsencode(path), what)


def _last_error() -> str:
    text = library().ebook_last_error()
    return text.decode("utf-8", "surrogateescape") if text else ""


def _take_string(pointer: Optional[int]) -> Optional[bytes]:
    """Copies a returned string and frees it; None for the failure sentinel."""
    if not pointer:
        return None
    try:
        return ctypes.string_at(pointer)
    finally:
        library().ebook_free_string(pointer)


def _decode_paths(obj: Dict[str, Any]) -> Dict[str, Any]:
    """Re-decodes path members as file names (see the module's notes)."""
    for key in _PATH_KEYS:
        value = obj.get(key)
        if isinstance(value, str):
            obj[key] = os.fsdecode(value.encode("utf-8", "surrogateescape"))
    return obj


def _loads(raw: bytes) -> Any:
    # File names and book texts may hold bytes that are not UTF-8; the
    # library writes them through as they are.
    return json.loads(raw.decode("utf-8", "surrogateescape"))


def library_version() -> str:
    """The version of the shared library loaded, as "MAJOR.MINOR.PATCH".

    It is the library's own ebook_version(); it may differ from
    __version__ when another release of the library is installed.
    """
    return library().ebook_version().decode("ascii")


def info(path: PathArg) -> Book:
    """The metadata of one book as a Book (a dict).

    Raises EbookError when the book cannot be read, ValueError when path
    holds a NUL. For a DRM-protected book, returns its Book with ``drm``
    True and warns with DrmWarning.
    """
    encoded = _encode_path(path)
    lib = library()
    raw = _take_string(lib.ebook_info(encoded))
    message = _last_error()  # same thread, right after the call
    if raw is None:
        raise EbookError(message, path)
    book = Book(_loads(raw))
    book.message = message
    if book.get("drm") and message:
        warnings.warn(f"{os.fsdecode(path)}: {message}", DrmWarning, stacklevel=2)
    return book


def _through(source: Any, name: Optional[str], by_path: Any, by_bytes: Any,
             by_reader: Any) -> Tuple[Any, Any, Optional[BaseException]]:
    """Calls the form of a library function that takes what source is.

    Returns its result, the name of the book for messages (None when it
    has none) and the exception a file object raised, if any.
    """
    if isinstance(source, (str, os.PathLike)):
        return by_path(_encode_path(source)), source, None
    if not isinstance(source, _sources.BYTES_TYPES) and not _sources.is_file_object(source):
        raise TypeError(f"expected a path, bytes or a binary file, not {type(source).__name__}")
    label = name if name is not None else _sources.hint_of(source)
    hint = None if label is None else _encode_path(label, "name")
    if isinstance(source, _sources.BYTES_TYPES):
        return _sources.call_on_bytes(by_bytes, source, hint), label, None
    result, failure = _sources.call_on_file(by_reader, source, hint)
    return result, label, failure


def metadata(source: Union[PathArg, BookBytes, BinaryIO], name: Optional[str] = None) -> Book:
    """The full metadata record of one book as a Book (a dict).

    source is a path (str or os.PathLike), the book's bytes (bytes,
    bytearray, memoryview), or a binary file object with seek and read (an
    open file, an fsspec or s3fs file...), which is asked for only the few
    ranges the record needs. name is the book's name for bytes and file
    objects: its extension picks the reader as a path's would (a file
    object's own .path or .name serves by default); without one the content
    decides.

    Every key of the record is present, in the library's order, with None,
    [] or False for what the book does not say (see the README). Raises
    EbookError when the book cannot be read, with the messages of info()
    ("short read: NAME" when a file object fails, chained to its error);
    ValueError when path holds a NUL. A DRM-protected EPUB or MOBI is still
    read in full: its record has ``drm`` True and DrmWarning is issued.
    """
    lib = library()
    pointer, label, failure = _through(source, name, lib.ebook_metadata, lib.ebook_metadata_mem,
                                       lib.ebook_metadata_reader)
    raw = _take_string(pointer)
    message = _last_error()  # same thread, right after the call
    if raw is None:
        raise EbookError(message, label) from failure
    record = Book(_loads(raw))
    record.message = message
    if record.get("drm") and message:
        where = f"{os.fsdecode(label)}: " if label is not None else ""
        warnings.warn(f"{where}{message}", DrmWarning, stacklevel=2)
    return record


def extract_cover(path: PathArg, out: PathArg) -> None:
    """Writes the cover image of the book at path to the file out.

    The file is created or replaced. Raises EbookError when the book has
    no cover, is DRM-protected, or out cannot be written; ValueError when
    path or out holds a NUL.
    """
    encoded, encoded_out = _encode_path(path), _encode_path(out, "output path")
    lib = library()
    rc = lib.ebook_extract_cover(encoded, encoded_out)
    if rc != 0:
        raise EbookError(_last_error(), path)


def _take_bytes(pointer: Optional[int], length: int) -> Optional[bytes]:
    """Copies returned bytes and frees them; None for the failure sentinel."""
    if not pointer:
        return None
    try:
        return ctypes.string_at(pointer, length)
    finally:
        library().ebook_free_string(pointer)


def cover(path: PathArg) -> Tuple[bytes, str]:
    """The cover image of the book at path and its type, in memory.

    The type is the one the image's own header names ("image/jpeg",
    "image/png", "image/gif", "image/webp", "image/bmp", "image/svg+xml"),
    else the one the book declares. Raises EbookError as extract_cover does
    ("no cover image found", DRM, a book that cannot be read).
    """
    encoded = _encode_path(path)
    lib = library()
    length = ctypes.c_size_t(0)
    mime = ctypes.create_string_buffer(64)
    data = _take_bytes(lib.ebook_cover(encoded, ctypes.byref(length), mime, len(mime)),
                       length.value)
    if data is None:
        raise EbookError(_last_error(), path)
    return data, mime.value.decode("ascii", "replace")


def cover_bytes(path: PathArg) -> bytes:
    """The cover image of the book at path, as bytes (see cover)."""
    return cover(path)[0]


def thumbnail(path: PathArg, max_px: int = 256, type: str = "png") -> bytes:
    """The cover of the book at path scaled to fit in max_px x max_px pixels.

    Its shape is kept and it is never enlarged; type is "png", "jpeg" or
    "webp". Raises EbookError with the library's message: those of cover(),
    "cannot decode cover image: PATH (reason)" (an image that is not JPEG,
    PNG, GIF or WebP, or claims more than 100 megapixels),
    "unsupported thumbnail type: TYPE", "thumbnail size out of range: N
    (1 to 4096)".
    """
    encoded = _encode_path(path)
    encoded_type = _without_nul(type.encode("utf-8"), "type")
    lib = library()
    length = ctypes.c_size_t(0)
    data = _take_bytes(lib.ebook_thumbnail(encoded, int(max_px), encoded_type,
                                           ctypes.byref(length)), length.value)
    if data is None:
        raise EbookError(_last_error(), path)
    return data


def image_info(data: bytes) -> Dict[str, Any]:
    """What an image is and how large, from its header alone (nothing is decoded).

    A dict with "type" (None when not an image of a known type), "width"
    and "height" (None when the header does not tell them, as for SVG),
    "bit_depth", "components", "progressive" and "animated".
    """
    raw = _take_string(library().ebook_image_info(bytes(data), len(data)))
    if raw is None:
        raise EbookError(_last_error())
    return json.loads(raw)


def scan_dir(path: PathArg) -> List[Dict[str, Any]]:
    """One dict per ebook file lying directly in the directory path.

    Each has "path" and either the book's members or an "error" text.
    Raises EbookError when the directory cannot be read, ValueError when
    path holds a NUL.
    """
    encoded = _encode_path(path)
    lib = library()
    raw = _take_string(lib.ebook_scan_dir(encoded))
    if raw is None:
        raise EbookError(_last_error(), path)
    return [_decode_paths(entry) for entry in _loads(raw)]


def scan_entry(path: PathArg) -> Dict[str, Any]:
    """The scan entry of one file, as scan_dir would list it.

    A building block for walking directories in your own way (recursively,
    or on a thread pool). Raises ValueError when path holds a NUL.
    """
    encoded = _encode_path(path)
    lib = library()
    raw = _take_string(lib.eb_scan_entry(encoded))
    if raw is None:
        raise EbookError("out of memory", path)
    return _decode_paths(_loads(raw))


def _utf8_view(path: PathArg) -> str:
    """A path as the str whose UTF-8 (surrogateescape) encoding is its bytes."""
    return _encode_path(path).decode("utf-8", "surrogateescape")


def _plan_item(item: Any) -> Any:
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


def rename_plan(
    items: Iterable[Union[PathArg, Dict[str, Any]]],
    template: Optional[Union[str, bytes]] = None,
) -> List[Dict[str, Any]]:
    """A proposed tidy name for each book of items; renames nothing.

    items is an iterable of paths (str, bytes, os.PathLike; the library
    reads each book) or dicts carrying "path", "author", "series",
    "series_index", "title" (scan_dir() entries qualify). template is the
    name template, None or "" for "{author} - {series} #{idx} - {title}".
    Returns one dict per book: "from", "to", "to_name" and "rename"
    (always False). A path or a text that is not valid UTF-8 (a str holding
    surrogate escapes) is passed on as its bytes: "from" keeps them, the
    proposed name has "_" for them. A path or a template holding a NUL
    raises ValueError.
    """
    if isinstance(items, (str, bytes, os.PathLike, dict)):
        raise TypeError("rename_plan() takes a list of paths or dicts, not a single one")
    text = json.dumps([_plan_item(i) for i in items], ensure_ascii=False)
    files_json = text.encode("utf-8", "surrogateescape")
    if template is None:
        pattern = None
    elif isinstance(template, bytes):
        pattern = _without_nul(template, "template")
    else:
        pattern = _without_nul(template.encode("utf-8", "surrogateescape"), "template")
    lib = library()
    raw = _take_string(lib.ebook_rename_plan(files_json, pattern))
    if raw is None:
        raise EbookError(_last_error())
    return [_decode_paths(entry) for entry in _loads(raw)]
