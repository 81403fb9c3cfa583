# SPDX-License-Identifier: MIT
"""Finding and loading the shared library, and its C prototypes."""

import ctypes
import ctypes.util
import os
import pathlib
import threading

LIBRARY_ENV = "QUELVANT_EBOOK_LIBRARY"
SONAME = "libquelvant_ebook.so.0"

_lock = threading.Lock()
_lib = None

_HERE = pathlib.Path(__file__).resolve().parent

# struct ebook_reader and its read callback.
READ_CALLBACK = ctypes.CFUNCTYPE(
    ctypes.c_longlong, ctypes.c_void_p, ctypes.c_ulonglong, ctypes.c_size_t, ctypes.c_void_p
)


class EbookReader(ctypes.Structure):
    _fields_ = [("size", ctypes.c_ulonglong), ("read", READ_CALLBACK), ("ctx", ctypes.c_void_p)]


def _checkout_build_tree():
    """The library of the build tree when the package runs from a checkout."""
    top = _HERE.parents[1]
    try:
        declared = "project(quelvant_ebook " in (top / "CMakeLists.txt").read_text("utf-8")
    except (OSError, UnicodeDecodeError):
        return []
    return [str(top / "build" / SONAME)] if declared else []


def _candidates():
    """Where the library is looked for, in order.

    The environment variable, when set, is the only place tried: a wrong
    value should fail loudly, not fall back to some other copy. Otherwise:
    a copy bundled beside the package, the installed SONAME through the
    loader's search path, what ctypes.util.find_library finds, and last the
    build tree of the checkout the package is run from.
    """
    env = os.environ.get(LIBRARY_ENV)
    if env:
        return [env]
    found = [str(_HERE / name) for name in (SONAME, "libquelvant_ebook.so")]
    found = [p for p in found if os.path.exists(p)]
    found.append(SONAME)
    system = ctypes.util.find_library("quelvant_ebook")
    # Only the interface these prototypes describe: SONAME 0.
    if system and system != SONAME and os.path.basename(system) == SONAME:
        found.append(system)
    found += _checkout_build_tree()
    return found


def _declare(lib):
    # Returned strings are c_void_p: a c_char_p result would be copied into
    # a bytes object and the pointer, which must be freed, lost.
    lib.ebook_info.argtypes = [ctypes.c_char_p]
    lib.ebook_info.restype = ctypes.c_void_p
    lib.ebook_metadata.argtypes = [ctypes.c_char_p]
    lib.ebook_metadata.restype = ctypes.c_void_p
    lib.ebook_metadata_mem.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_char_p]
    lib.ebook_metadata_mem.restype = ctypes.c_void_p
    lib.ebook_metadata_reader.argtypes = [ctypes.POINTER(EbookReader), ctypes.c_char_p]
    lib.ebook_metadata_reader.restype = ctypes.c_void_p
    lib.ebook_extract_cover.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
    lib.ebook_extract_cover.restype = ctypes.c_int
    lib.ebook_scan_dir.argtypes = [ctypes.c_char_p]
    lib.ebook_scan_dir.restype = ctypes.c_void_p
    lib.ebook_rename_plan.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
    lib.ebook_rename_plan.restype = ctypes.c_void_p
    # The slot and the version belong to the library and are never freed:
    # bytes are right.
    lib.ebook_last_error.argtypes = []
    lib.ebook_last_error.restype = ctypes.c_char_p
    lib.ebook_version.argtypes = []
    lib.ebook_version.restype = ctypes.c_char_p
    lib.ebook_free_string.argtypes = [ctypes.c_void_p]
    lib.ebook_free_string.restype = None
    lib.eb_scan_entry.argtypes = [ctypes.c_char_p]
    lib.eb_scan_entry.restype = ctypes.c_void_p
    # Image bytes: a pointer (freed with ebook_free_string) and a count.
    lib.ebook_cover.argtypes = [ctypes.c_char_p, ctypes.POINTER(ctypes.c_size_t),
                                ctypes.c_char_p, ctypes.c_size_t]
    lib.ebook_cover.restype = ctypes.c_void_p
    lib.ebook_thumbnail.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.c_char_p,
                                    ctypes.POINTER(ctypes.c_size_t)]
    lib.ebook_thumbnail.restype = ctypes.c_void_p
    lib.ebook_image_info.argtypes = [ctypes.c_char_p, ctypes.c_size_t]
    lib.ebook_image_info.restype = ctypes.c_void_p
    return lib


def _load():
    errors = []
    for candidate in _candidates():
        try:
            return _declare(ctypes.CDLL(candidate))
        except (OSError, AttributeError) as e:
            errors.append(f"{candidate} ({e})")
    raise OSError(
        "cannot load the quelvant_ebook library; tried: " + "; ".join(errors)
        + f". Install it (libquelvant-ebook0, or cmake --install and ldconfig) or set {LIBRARY_ENV}"
        " to its path"
    )


def library():
    """The loaded library (loaded on first use, once)."""
    global _lib
    if _lib is not None:
        return _lib
    with _lock:
        if _lib is None:
            _lib = _load()
    return _lib
