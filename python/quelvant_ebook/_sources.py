# SPDX-License-Identifier: MIT
"""Books that are not files: bytes in memory, or a binary file object.

A file object (an open file, an fsspec or s3fs file, anything with seek and
read) is wrapped as the library's positioned-read callback, so the library
asks it for only the few ranges a book's metadata needs.
"""

import ctypes
import io
import os
from typing import Any, Callable, Optional

from ._native import READ_CALLBACK, EbookReader

#: What a book's bytes may be given as.
BYTES_TYPES = (bytes, bytearray, memoryview)


def is_file_object(source: Any) -> bool:
    return callable(getattr(source, "read", None)) and callable(getattr(source, "seek", None))


def hint_of(source: Any) -> Optional[str]:
    """The name a file object goes by (fsspec's .path, else .name), if any."""
    for attr in ("path", "name"):
        value = getattr(source, attr, None)
        if isinstance(value, (str, bytes, os.PathLike)):
            return os.fsdecode(value)
    return None


def _size_of(f: Any) -> int:
    size = getattr(f, "size", None)
    if isinstance(size, int) and size >= 0:
        return size
    return f.seek(0, io.SEEK_END)


class _Reader:
    """The callback over one file object; keeps the first error it raised."""

    def __init__(self, f: Any) -> None:
        self.f = f
        self.error: Optional[BaseException] = None
        self.callback = READ_CALLBACK(self._read)

    def _read(self, _ctx: Any, offset: int, length: int, buf: int) -> int:
        try:
            self.f.seek(offset)
            data = self.f.read(length)
            n = min(len(data), length)
            ctypes.memmove(buf, data, n)
            return n if n > 0 else -1
        except BaseException as e:  # noqa: B902 - handed back after the call
            self.error = self.error or e
            return -1


def call_on_bytes(fn: Callable[..., Any], data: Any, hint: Optional[bytes]) -> Any:
    """Calls fn(pointer, length, hint) on the bytes of data, not copied."""
    view = memoryview(data).cast("B")
    n = view.nbytes
    if n == 0:
        return fn(None, 0, hint)
    if view.readonly:
        # ctypes points at the buffer of bytes itself; other read-only
        # memory is copied.
        return fn(data if isinstance(data, bytes) else view.tobytes(), n, hint)
    return fn(ctypes.addressof((ctypes.c_char * n).from_buffer(view)), n, hint)


def call_on_file(fn: Callable[..., Any], f: Any, hint: Optional[bytes]) -> Any:
    """Calls fn(reader, hint) with f behind the callback.

    Returns (result, error): error is the exception f raised, if any.
    """
    reader = _Reader(f)
    position = f.tell() if callable(getattr(f, "tell", None)) else None
    r = EbookReader(_size_of(f), reader.callback, None)
    try:
        result = fn(ctypes.byref(r), hint)
    finally:
        if position is not None:
            f.seek(position)
    return result, reader.error
